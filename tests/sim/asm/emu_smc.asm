; Guest code that rewrites code, loaded at 2000:0000h: each entry point is a far
; procedure returning AX.
bits 16
org 0

; 0000h: a loop that patches the immediate of an instruction further on in its own
; block before running it, five times: AX = 5 + 4 + 3 + 2 + 1 = 15.
patch_ahead:
    xor ax, ax
    mov cx, 5
.next:
    mov [cs:.imm + 1], cx
.imm:
    mov bx, 0
    add ax, bx
    loop .next
    retf

; 0040h: two routines written into a page of data (5000:0000h and 5000:0010h),
; run, rewritten one after the other, run again: AX = 1 + 10h + 20h + 2 + 4 = 37h.
; The page takes many stores before it holds code, and a store elsewhere in it
; before the last rewrite.
times 0x40-($-$$) db 0x90
copied_routines:
    push ds
    push si
    mov ax, 0x5000
    mov ds, ax
    xor bx, bx
.fill:
    mov byte [bx], 0x90
    inc bx
    cmp bx, 0x200
    jne .fill
    mov byte [0x00], 0xB8       ; mov ax, imm16
    mov word [0x01], 0x01
    mov byte [0x03], 0xCB       ; retf
    mov byte [0x10], 0xB8
    mov word [0x11], 0x10
    mov byte [0x13], 0xCB
    call 0x5000:0x0000
    mov si, ax
    call 0x5000:0x0010
    add si, ax
    mov word [0x01], 0x02       ; the first rewritten while the second is translated
    mov word [0x11], 0x20
    call 0x5000:0x0010
    add si, ax
    call 0x5000:0x0000
    add si, ax
    mov byte [0x800], 0
    mov word [0x01], 0x04
    call 0x5000:0x0000
    add ax, si
    pop si
    pop ds
    retf
