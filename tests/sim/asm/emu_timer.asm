; Guest code of the timer interrupt tests, far-called at 2000:0000h + entry with
; DS at the test's data segment. Results go to DS:0000h and up; the counters of
; the handlers installed here sit in the code segment.
bits 16
cpu 386
org 0

%define TICKS 0x6C            ; 0040:006Ch, the BIOS's tick count

; wait_ticks(n): STI, then waits until the tick count has moved n times.
wait_ticks:
    push bp
    mov bp, sp
    push es
    push word 0x40
    pop es
    sti
    mov bx, [es:TICKS]
.wait:
    mov ax, [es:TICKS]
    sub ax, bx
    cmp ax, [bp+6]
    jb .wait
    pop es
    pop bp
    retf

; cli_spin: the count before, after a long spin with CLI, and just after STI.
times 0x40-($-$$) db 0x90
cli_spin:
    push es
    push word 0x40
    pop es
    cli
    mov ax, [es:TICKS]
    mov [0], ax
    call spin
    mov ax, [es:TICKS]
    mov [2], ax
    sti
    nop
    jmp short .after
.after:
    mov ax, [es:TICKS]
    mov [4], ax
    call spin                  ; one tick pending, not a pile: one more after this
    mov ax, [es:TICKS]
    mov [6], ax
    pop es
    retf

; mask_spin: the same with IF set and IRQ 0 masked at port 21h.
times 0x80-($-$$) db 0x90
mask_spin:
    push es
    push word 0x40
    pop es
    sti
    in al, 0x21
    or al, 0x01
    out 0x21, al
    mov ax, [es:TICKS]
    mov [0], ax
    call spin
    mov ax, [es:TICKS]
    mov [2], ax
    in al, 0x21
    and al, 0xFE
    out 0x21, al
    jmp short .after
.after:
    mov ax, [es:TICKS]
    mov [4], ax
    pop es
    retf

; no_eoi: INT 08h hooked by a handler that counts and returns without EOI; the
; count after a long spin ([0]), then after an EOI and another spin ([2]).
times 0xC0-($-$$) db 0x90
no_eoi:
    push es
    push word 0
    pop es
    cli
    mov word [es:0x08*4], counting_irq
    mov [es:0x08*4+2], cs
    mov word [cs:irq_count], 0
    sti
    call spin
    mov ax, [cs:irq_count]
    mov [0], ax
    mov al, 0x20
    out 0x20, al
    call spin
    mov ax, [cs:irq_count]
    mov [2], ax
    pop es
    retf

; user_tick(n): INT 1Ch hooked by a counting handler (with IRET, as the BIOS
; chains to it), waits n ticks; AX = the handler's count.
times 0x120-($-$$) db 0x90
user_tick:
    push bp
    mov bp, sp
    push es
    push word 0
    pop es
    cli
    mov word [es:0x1C*4], counting_user
    mov [es:0x1C*4+2], cs
    mov word [cs:user_count], 0
    push word [bp+6]
    push cs
    call wait_ticks
    add sp, 2
    mov ax, [cs:user_count]
    pop es
    pop bp
    retf

; halt_sti: STI and HLT; AX = the tick count's low word after it resumed.
times 0x160-($-$$) db 0x90
halt_sti:
    push es
    push word 0x40
    pop es
    sti
    hlt
    mov ax, [es:TICKS]
    pop es
    retf

; A long run of port reads: 400,000 of them, 150 ms at 375 ns each, about 2.7
; timer ticks.
times 0x1A0-($-$$) db 0x90
spin:
    push ecx
    mov ecx, 400000
.loop:
    in al, 0x61
    dec ecx
    jnz .loop
    pop ecx
    ret

counting_irq:
    inc word [cs:irq_count]
    iret

counting_user:
    inc word [cs:user_count]
    iret

irq_count: dw 0
user_count: dw 0

; nested_outer: STI, then INT 62h, whose service far-calls nested_spin; the
; count before ([0]), after the service returned ([2]), and at the end of the
; nested run ([4]).
times 0x200-($-$$) db 0x90
nested_outer:
    push es
    push word 0x40
    pop es
    sti
    mov ax, [es:TICKS]
    mov [0], ax
    int 0x62
    jmp short .after
.after:
    mov ax, [es:TICKS]
    mov [2], ax
    pop es
    retf

; nested_spin: guest code called back by a service, with IF set, over 2.7 ticks.
times 0x240-($-$$) db 0x90
nested_spin:
    push es
    push word 0x40
    pop es
    sti
    call spin
    mov ax, [es:TICKS]
    mov [4], ax
    pop es
    retf

; service_then_spin: STI, the count before ([0]), INT 62h (a service that takes
; simulated time), the count just after it ([2]) and after a spin of 2.7 ticks ([4]).
times 0x280-($-$$) db 0x90
service_then_spin:
    push es
    push word 0x40
    pop es
    sti
    mov ax, [es:TICKS]
    mov [0], ax
    int 0x62
    mov ax, [es:TICKS]
    mov [2], ax
    call spin
    mov ax, [es:TICKS]
    mov [4], ax
    pop es
    retf
