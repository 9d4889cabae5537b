; A boot sector that probes the flash chip of QEMU's pc machine (-drive if=pflash)
; from the guest, as a flash utility would drive it: it identifies the chip, erases
; the 4 KiB block at offset 1000h, programs one byte there, reads it back in read-array
; mode, reports on COM1 and resets the machine through the keyboard controller
; (which ends QEMU under -no-reboot). The host then compares the flash file.
; Report line: "id MM DD erase SS prog SS read VV next VV\r\n" in hex.
; FLASH_BASE is the chip's address: 4 GB less the flash file's size.

bits 16
cpu 386
org 7C00h

%ifndef FLASH_BASE
%define FLASH_BASE 0FFFC0000h
%endif
BLOCK        equ FLASH_BASE + 1000h
COM1         equ 3F8h
KBC_COMMAND  equ 64h
KBC_RESET    equ 0FEh
CMD_READ_ARRAY equ 0FFh
CMD_IDENTIFY equ 90h
CMD_STATUS   equ 70h
CMD_CLEAR    equ 50h
CMD_ERASE    equ 20h
CMD_CONFIRM  equ 0D0h
CMD_PROGRAM  equ 40h
STATUS_READY equ 80h
PROBE_BYTE   equ 5Ah

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        ; Big real mode: FS gets a 4 GB limit from a protected-mode round trip.
        lgdt [gdt_image]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp short $ + 2
        mov bx, 8
        mov fs, bx
        and al, 0FEh
        mov cr0, eax
        xor ax, ax
        mov fs, ax

        mov edi, FLASH_BASE
        mov byte [fs:edi], CMD_IDENTIFY
        mov al, [fs:edi]
        mov ah, [fs:edi + 1]
        mov byte [fs:edi], CMD_READ_ARRAY
        mov si, txt_id
        call text
        call hex
        mov al, ah
        call space_hex

        mov edi, BLOCK
        mov byte [fs:edi], CMD_ERASE
        mov byte [fs:edi], CMD_CONFIRM
        call wait_ready
        mov si, txt_erase
        call text
        call hex

        mov byte [fs:edi], CMD_CLEAR
        mov byte [fs:edi], CMD_PROGRAM
        mov byte [fs:edi], PROBE_BYTE
        call wait_ready
        mov si, txt_prog
        call text
        call hex

        mov byte [fs:edi], CMD_CLEAR
        mov byte [fs:edi], CMD_READ_ARRAY
        mov si, txt_read
        call text
        mov al, [fs:edi]
        call hex
        mov si, txt_next
        call text
        mov al, [fs:edi + 1]
        call hex
        mov si, txt_end
        call text

        ; Let the line leave, then reset.
        mov dx, COM1 + 5
.drain: in al, dx
        test al, 40h
        jz .drain
        mov al, KBC_RESET
        out KBC_COMMAND, al
        hlt
        jmp $

; Status register (after 70h) until ready, bounded; AL = the last status.
wait_ready:
        mov cx, 0FFFFh
.poll:  mov byte [fs:edi], CMD_STATUS
        mov al, [fs:edi]
        test al, STATUS_READY
        jnz .done
        loop .poll
.done:  ret

space_hex:
        push ax
        mov al, ' '
        call out_char
        pop ax
hex:    push ax
        shr al, 4
        call nibble
        pop ax
        push ax
        and al, 0Fh
        call nibble
        pop ax
        ret
nibble: add al, '0'
        cmp al, '9'
        jbe out_char
        add al, 'A' - '9' - 1
out_char:
        push dx
        push ax
        mov dx, COM1 + 5
.wait:  in al, dx
        test al, 20h
        jz .wait
        pop ax
        mov dx, COM1
        out dx, al
        pop dx
        ret
text:   push ax
.next:  lodsb
        or al, al
        jz .done
        call out_char
        jmp .next
.done:  pop ax
        ret

txt_id    db "id ", 0
txt_erase db " erase ", 0
txt_prog  db " prog ", 0
txt_read  db " read ", 0
txt_next  db " next ", 0
txt_end   db 13, 10, 0

align 8
gdt:      dq 0
          dq 00CF92000000FFFFh       ; 08h: data, base 0, limit 4 GB
gdt_image dw 15
          dd gdt

        times 510 - ($ - $$) db 0
        dw 0AA55h
