; Flat (unreal) mode round trip for the CPU emulator tests, loaded at 2000:0000h
; and far-called at 0. Posts the byte at 200000h read through GS with a 32-bit
; offset after entering (expected: the extended-memory value), the byte of the
; hole at F0000000h (FFh), then leaves flat mode and reads 200000h again, which
; must end the run with a general-protection fault.
bits 16
org 0
POST equ 0x80
CMOS_INDEX equ 0x70

; 0000h: the whole round trip. 0004h: enter only, then two reads of 200000h
; (posted): the limits of the enter sequence stay in force in real mode.
; 0008h: the enter sequence with NMI left unmasked; 000Ch: with interrupts
; enabled. A PC can crash in either, so pcsim ends the run there. 0010h: enter,
; then leave with a word read at DS:FFFFh in the block right after the switch
; back: DS's limit is 64 KB again, so the read raises exception 13.
    jmp near round_trip
    nop
    jmp near enter_only
    nop
    jmp near nmi_open
    nop
    jmp near interrupts_open
    nop
    jmp near leave_then_read

round_trip:
    call setup
    call flat_enter
    call read_flat
    mov eax, 0xF0000000
    mov al, [gs:eax]
    out POST, al
    call flat_leave
    call read_flat              ; GS limit is 64 KB again: a fault
    jmp finish

enter_only:
    call setup
    call flat_enter
    call read_flat
    call read_flat
    jmp finish

nmi_open:
    call setup
    mov al, 0x0D                ; index with bit 7 clear: NMI unmasked
    out CMOS_INDEX, al
    call flat_enter
    jmp finish

interrupts_open:
    call setup
    sti
    call flat_enter
    jmp finish

leave_then_read:
    call setup
    call flat_enter
    mov word [cs:back], .rm
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x18:.pm
.pm:
    mov bx, 0x10
    mov ds, bx
    mov es, bx
    mov fs, bx
    mov gs, bx
    and al, 0xFE
    mov cr0, eax
    mov ax, [0xFFFF]
    jmp far [cs:back]
.rm:
    mov ax, cs
    mov ds, ax
    jmp finish

; Saves the caller's segments (popped by finish), disables interrupts, masks NMI,
; fills in the code descriptor's base and the table register image, and loads it.
setup:
    pop si                      ; our return address
    push bp
    mov bp, sp
    push ds
    push es
    push fs
    push gs
    push si
    cli
    mov al, 0x8D                ; bit 7 of the CMOS index masks NMI
    out CMOS_INDEX, al
    mov ax, cs
    mov ds, ax
    mov [back + 2], ax          ; the far jumps back land in this segment
    movzx eax, ax
    shl eax, 4
    mov [gdt + 0x18 + 2], ax    ; code descriptor base = CS * 16
    mov ebx, eax
    shr ebx, 16
    mov [gdt + 0x18 + 4], bl
    mov [gdt + 0x18 + 7], bh
    add eax, gdt
    mov [gdtr + 2], eax
    lgdt [gdtr]
    ret

; Posts the byte at 200000h, read through GS = 0 with a 32-bit offset.
read_flat:
    xor ax, ax
    mov gs, ax
    mov eax, 0x200000
    mov al, [gs:eax]
    out POST, al
    ret

finish:
    pop gs
    pop fs
    pop es
    pop ds
    pop bp
    retf

; DS, ES, GS: 4 GB (08h); FS, SS: 64 KB (10h).
flat_enter:
    mov [cs:saved_ss], ss
    mov word [cs:back], .rm
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x18:.pm
.pm:
    mov bx, 0x08
    mov ds, bx
    mov es, bx
    mov gs, bx
    mov bx, 0x10
    mov fs, bx
    mov ss, bx
    and al, 0xFE
    mov cr0, eax
    jmp far [cs:back]
.rm:
    mov ss, [cs:saved_ss]
    mov ax, cs
    mov ds, ax
    ret

; DS, ES, FS, GS: 64 KB (10h); SS not reloaded.
flat_leave:
    mov word [cs:back], .rm
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x18:.pm
.pm:
    mov bx, 0x10
    mov ds, bx
    mov es, bx
    mov fs, bx
    mov gs, bx
    and al, 0xFE
    mov cr0, eax
    jmp far [cs:back]
.rm:
    mov ax, cs
    mov ds, ax
    ret

align 8
gdt:
    dq 0                                        ; null
    db 0xFF, 0xFF, 0, 0, 0, 0x92, 0x8F, 0       ; 08h: data, base 0, 4 GB (G set)
    db 0xFF, 0xFF, 0, 0, 0, 0x92, 0x00, 0       ; 10h: data, base 0, 64 KB
    db 0xFF, 0xFF, 0, 0, 0, 0x9A, 0x00, 0       ; 18h: code, base CS * 16 (filled in)
gdt_end:
gdtr:
    dw gdt_end - gdt - 1
    dd 0
back:
    dw 0, 0
saved_ss:
    dw 0
