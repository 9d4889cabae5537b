; Far procedures for the CPU emulator tests, loaded at 2000:0000h. Each entry
; point sits at a fixed offset (the tests call them by offset).
bits 16
org 0
POST equ 0x80
TEST_PORT equ 0x300

; 0000h: uint16 f(a, b): posts a and b, writes DS to the test port (word),
; returns a * 16 + b.
args:
    push bp
    mov bp, sp
    mov al, [bp+6]
    out POST, al
    mov al, [bp+8]
    out POST, al
    mov dx, TEST_PORT
    mov ax, ds
    out dx, ax
    mov ax, [bp+6]
    shl ax, 4
    add ax, [bp+8]
    pop bp
    retf

; 0040h: uint16 f(a): INT 60h (a served vector) with AX = a and CF set;
; returns BX + CF as the service left them.
times 0x40-($-$$) db 0x90
service:
    push bp
    mov bp, sp
    mov ax, [bp+6]
    xor bx, bx
    stc
    int 0x60
    mov ax, bx
    adc ax, 0
    pop bp
    retf

; 0080h: void f(n): n reads of port 80h.
times 0x80-($-$$) db 0x90
port_loop:
    push bp
    mov bp, sp
    mov cx, [bp+6]
.next:
    in al, POST
    loop .next
    pop bp
    retf

; 00C0h: posts 11h and 22h, then loops for ever.
times 0xC0-($-$$) db 0x90
endless:
    mov al, 0x11
    out POST, al
    mov al, 0x22
    out POST, al
.spin:
    jmp .spin

; 0100h: returns the byte at FFFF:0010h (100000h: the byte at 0 while A20 is off).
times 0x100-($-$$) db 0x90
wrap:
    mov ax, 0xFFFF
    mov es, ax
    mov al, [es:0x10]
    mov ah, 0
    retf

; 0140h: reads FS:[100005h] with FS = 0 and 64 KB limits.
times 0x140-($-$$) db 0x90
beyond_limit:
    xor ax, ax
    mov fs, ax
    mov eax, 0x100005
    mov al, [fs:eax]
    retf

; 0180h: writes into the BIOS region; returns the byte read back in a later block.
times 0x180-($-$$) db 0x90
rom_write:
    mov ax, 0xF000
    mov es, ax
    mov byte [es:0x8000], 0x55
    jmp .later
.later:
    mov al, [es:0x8000]
    mov ah, 0
    retf

; 01C0h: INT 63h (a guest handler at 01E0h that returns AX + 1 and posts 63h),
; then INT3 (guest handler at 01F0h that adds 100h); returns AX.
times 0x1C0-($-$$) db 0x90
guest_int:
    mov ax, 1
    int 0x63
    int3
    retf
times 0x1E0-($-$$) db 0x90
handler63:
    inc ax
    push ax
    mov al, 0x63
    out POST, al
    pop ax
    iret
times 0x1F0-($-$$) db 0x90
handler3:
    add ax, 0x100
    iret

; 0200h-: ways a run ends.
times 0x200-($-$$) db 0x90
halt_cli:
    cli
    hlt
times 0x210-($-$$) db 0x90
halt_sti:
    sti
    hlt
times 0x220-($-$$) db 0x90
invalid:
    ud2
times 0x230-($-$$) db 0x90
divide:
    xor dx, dx
    mov ax, 5
    div dx          ; vector 0 is empty in the tests
    retf

; 0240h: INT 61h, whose service far-calls 0260h and raises INT 62h (guest
; handler at 0280h); returns BX + CX + DX, so CX must survive the nesting.
times 0x240-($-$$) db 0x90
nested:
    mov ax, 5
    mov cx, 0x7000
    xor dx, dx
    int 0x61
    mov ax, bx
    add ax, cx
    add ax, dx
    retf
times 0x260-($-$$) db 0x90
nested_helper:              ; uint16 f(a): a + 100h
    push bp
    mov bp, sp
    mov ax, [bp+6]
    add ax, 0x100
    pop bp
    retf
times 0x280-($-$$) db 0x90
handler62:                  ; AX + 1, returns with CF set
    inc ax
    stc
    retf 2

; 02A0h: INT 6 and ICEBP, which unicorn reports as invalid opcodes, delivered
; to guest handlers (vector 6 at 02C0h adds 1, vector 1 at 02D0h adds 10h).
times 0x2A0-($-$$) db 0x90
int6_icebp:
    xor ax, ax
    int 6
    db 0xF1
    retf
times 0x2C0-($-$$) db 0x90
handler6:
    inc ax
    iret
times 0x2D0-($-$$) db 0x90
handler1:
    add ax, 0x10
    iret

; 02E0h: INT 64h, whose service far-calls the endless loop at 00C0h.
times 0x2E0-($-$$) db 0x90
nested_endless:
    int 0x64
    retf

; 0300h: f(case) runs one access of the table below with CX = 1111h and
; returns CX. Cases 0-5 go beyond a segment's limit: the handler at 03B0h
; (vectors 0Ch and 0Dh) resumes at `recover`, so CX keeps 1111h only if the
; instruction never ran. Cases 6 and 7 are legal: CX gets the byte or word read.
;   0 word at DS:FFFFh        1 byte at DS:[EBX = 10000h]   2 word at SS:[BP = FFFFh]
;   3 STOSW at ES:FFFFh       4 dword at DS:FFFDh           5 byte at GS:[EAX = 200000h]
;   6 byte at DS:[EAX = 200000h] with DS = 0 (the caller gave DS a 4 GB limit)
;   7 word at DS:FFFEh        8 word at DS:[BX+SI] = FFFFh + 2, which wraps to 0001h
; The handler also keeps the faulting IP at 03F0h.
times 0x300-($-$$) db 0x90
limits:
    push bp
    mov bp, sp
    push ds
    push es
    push gs
    mov si, [bp+6]
    mov cx, 0x1111
    xor dx, dx
    push ds
    pop es
    shl si, 1
    jmp [cs:si + limit_cases]
limit_cases:
    dw .c0, .c1, .c2, .c3, .c4, .c5, .c6, .c7, .c8
.c0:
    mov bx, 0xFFFF
    mov cx, [bx]
    jmp recover
.c1:
    mov ebx, 0x10000
    mov cl, [ebx]
    jmp recover
.c2:
    mov bp, 0xFFFF
    mov cx, [bp]
    jmp recover
.c3:
    mov di, 0xFFFF
    mov ax, 0x2222
    stosw
    jmp recover
.c4:
    mov bx, 0xFFFD
    mov ecx, [bx]
    jmp recover
.c5:
    xor ax, ax
    mov gs, ax
    mov eax, 0x200000
    mov cl, [gs:eax]
    jmp recover
.c6:
    xor ax, ax
    mov ds, ax
    mov eax, 0x200000
    mov cl, [eax]
    jmp recover
.c7:
    mov bx, 0xFFFE
    mov cx, [bx]
    jmp recover
.c8:
    mov bx, 0xFFFF
    mov si, 2
    mov cx, [bx+si]
recover:
    mov bp, sp
    add bp, 6
    mov ax, cx
    pop gs
    pop es
    pop ds
    pop bp
    retf

times 0x3B0-($-$$) db 0x90
limit_handler:
    push bp
    mov bp, sp
    push ax
    mov ax, [bp+2]
    mov [cs:fault_ip], ax
    mov word [bp+2], recover
    pop ax
    pop bp
    iret

; 03F0h: the IP the limit handler found on its stack.
times 0x3F0-($-$$) db 0x90
fault_ip:
    dw 0
