; Programs a JEDEC flash chip at FFFC0000h through flat mode, for the chip tests;
; loaded at 2000:0000h and far-called at 0. Programs 12h at FFFC0100h with the
; chipset's BIOS write enable as the board left it, then sets the enable bit
; (PCI 0:1F.0 register DCh bit 0, read-modify-write) and programs 34h at
; FFFC0101h. Each program waits for DQ6 to stop toggling (bounded). Returns AX =
; the byte read back at FFFC0101h.
bits 16
org 0
CHIP equ 0xFFFC0000

    push ds
    push es
    push gs
    cli
    mov al, 0x8D                        ; bit 7 of the CMOS index masks NMI
    out 0x70, al
    mov ax, cs
    mov ds, ax
    movzx eax, ax
    shl eax, 4
    mov [gdt + 0x18 + 2], ax            ; code descriptor base = CS * 16
    mov ebx, eax
    shr ebx, 16
    mov [gdt + 0x18 + 4], bl
    mov [gdt + 0x18 + 7], bh
    add eax, gdt
    mov [gdtr + 2], eax
    lgdt [gdtr]
    mov [back + 2], cs
    mov word [back], .rm
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x18:.pm
.pm:
    mov bx, 0x08
    mov gs, bx                          ; GS: base 0, 4 GB
    and al, 0xFE
    mov cr0, eax
    jmp far [cs:back]
.rm:
    xor ax, ax
    mov gs, ax
    mov al, 0x0D                        ; NMI unmasked again
    out 0x70, al

    mov edi, CHIP + 0x100
    mov cl, 0x12
    call program

    mov dx, 0xCF8
    mov eax, 0x8000F8DC
    out dx, eax
    mov dx, 0xCFC
    in al, dx
    or al, 1
    out dx, al

    mov edi, CHIP + 0x101
    mov cl, 0x34
    call program
    movzx ax, byte [gs:edi]
    pop gs
    pop es
    pop ds
    sti
    retf

; Programs CL at GS:EDI and waits until two reads agree in DQ6.
program:
    mov byte [gs:dword CHIP + 0x5555], 0xAA
    mov byte [gs:dword CHIP + 0x2AAA], 0x55
    mov byte [gs:dword CHIP + 0x5555], 0xA0
    mov [gs:edi], cl
    mov si, 10000
.poll:
    mov al, [gs:edi]
    mov ah, [gs:edi]
    xor al, ah
    test al, 0x40
    jz .done
    dec si
    jnz .poll
.done:
    ret

align 8
gdt:
    dq 0
    db 0xFF, 0xFF, 0, 0, 0, 0x92, 0x8F, 0       ; 08h: data, base 0, 4 GB
    db 0xFF, 0xFF, 0, 0, 0, 0x92, 0x00, 0       ; 10h: data, base 0, 64 KB
    db 0xFF, 0xFF, 0, 0, 0, 0x9A, 0x00, 0       ; 18h: code, base CS * 16
gdt_end:
gdtr:
    dw gdt_end - gdt - 1
    dd 0
back:
    dw 0, 0
