; Guest code of the CPU emulator benchmarks, loaded at 2000:0000h; each entry
; point is a far procedure taking a 32-bit count (two words, low first).
bits 16
org 0
POST equ 0x80

; 0000h: compute loop, 4 instructions an iteration.
compute:
    push bp
    mov bp, sp
    mov ecx, [bp+6]
.next:
    add eax, ecx
    xor ebx, eax
    dec ecx
    jnz .next
    pop bp
    retf

; 0040h: port reads, `in al,80h` and two loop instructions an iteration.
times 0x40-($-$$) db 0x90
port_reads:
    push bp
    mov bp, sp
    mov ecx, [bp+6]
.next:
    in al, POST
    dec ecx
    jnz .next
    pop bp
    retf

; 0080h: copy count bytes from 200000h to 400000h with a32 rep movsb (DS = ES =
; 0 with 4 GB limits: the caller has done the flat-mode switch).
times 0x80-($-$$) db 0x90
copy_movsb:
    push bp
    mov bp, sp
    push ds
    push es
    mov ecx, [bp+6]
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov esi, 0x200000
    mov edi, 0x480100
    cld
    a32 rep movsb
    pop es
    pop ds
    pop bp
    retf

; 00C0h: the same copy as a byte loop through GS with 32-bit offsets.
times 0xC0-($-$$) db 0x90
copy_loop:
    push bp
    mov bp, sp
    mov ecx, [bp+6]
    xor ax, ax
    mov gs, ax
    mov esi, 0x200000
    mov edi, 0x480100
.next:
    mov al, [gs:esi]
    mov [gs:edi], al
    inc esi
    inc edi
    dec ecx
    jnz .next
    pop bp
    retf

; 0100h: count byte stores into one page of RAM below 1 MB (5000:0000h-0FFFh),
; `mov [di],al` and three loop instructions an iteration.
times 0x100-($-$$) db 0x90
ram_stores:
    push bp
    mov bp, sp
    mov ecx, [bp+6]
    push ds
    mov ax, 0x5000
    mov ds, ax
    xor di, di
.next:
    mov [di], al
    inc di
    and di, 0x0FFF
    dec ecx
    jnz .next
    pop ds
    pop bp
    retf

; 0140h: the same with word stores, which a 64 KB limit checks (a word at FFFFh
; would pass it).
times 0x140-($-$$) db 0x90
ram_word_stores:
    push bp
    mov bp, sp
    mov ecx, [bp+6]
    push ds
    mov ax, 0x5000
    mov ds, ax
    xor di, di
.next:
    mov [di], ax
    add di, 2
    and di, 0x0FFF
    dec ecx
    jnz .next
    pop ds
    pop bp
    retf
