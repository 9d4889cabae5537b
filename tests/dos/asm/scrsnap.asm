; SCRSNAP.COM, a screen recorder for the DOSBox tests, where no monitor can read
; the screen while a program waits for a key.
;   SCRSNAP        stays resident on INT 16h: each key read (functions 00h and
;                  10h) first copies the 80x25 colour text screen into its buffer
;   SCRSNAP D      writes the last copy to SCREEN.BIN in the current directory
;                  (4000 bytes, character then attribute per cell); exit status
;                  1 when SCRSNAP is not resident, 2 when no key was read yet,
;                  3 when the file cannot be written
        org 100h

start:  mov si, 81h
.skip:  lodsb
        cmp al, ' '
        je .skip
        and al, 0DFh
        cmp al, 'D'
        je dump
        mov ax, 3516h
        int 21h
        mov [old16], bx
        mov [old16 + 2], es
        mov dx, hook
        mov ax, 2516h
        int 21h
        mov dx, (resident_end - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h

hook:   cmp ah, 00h
        je .snap
        cmp ah, 10h
        jne .chain
.snap:  push ds
        push es
        push si
        push di
        push cx
        pushf
        cld
        push cs
        pop es
        mov di, buffer
        mov si, 0B800h
        mov ds, si
        xor si, si
        mov cx, 2000
        rep movsw
        mov byte [cs:taken], 1
        popf
        pop cx
        pop di
        pop si
        pop es
        pop ds
.chain: jmp far [cs:old16]

old16:  dd 0
mark:   db 'SNAP'
taken:  db 0
buffer: times 4000 db 0
resident_end:

dump:   mov ax, 3516h
        int 21h
        mov al, 1
        cmp bx, hook
        jne .exit
        cmp word [es:mark], 'SN'
        jne .exit
        cmp word [es:mark + 2], 'AP'
        jne .exit
        mov al, 2
        cmp byte [es:taken], 1
        jne .exit
        mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        mov bl, 3
        jc .fail
        mov bx, ax
        push es
        pop ds
        mov dx, buffer
        mov cx, 4000
        mov ah, 40h
        int 21h
        push cs
        pop ds
        mov ah, 3Eh
        int 21h
        xor al, al
        jmp .exit
.fail:  mov al, bl
.exit:  mov ah, 4Ch
        int 21h

name:   db 'SCREEN.BIN', 0
