# Start-up code and the assembly half of the DOS seam: entry, the software-interrupt
# trampoline, the far call of platform procedures, the flat-mode round trip, the
# critical-error handler and the program's end. Small model: CS is the code segment,
# DS = ES = SS the data segment; functions are called with 32-bit return addresses
# (-m16 code), so arguments start at 4(%esp).
    .code16

    .section .start,"ax"
    .globl _start
_start:
    movw %es, %cs:psp_seg_cs          # ES holds the PSP segment at entry
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp                  # -m16 code addresses the stack through ESP
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw %cs:psp_seg_cs, %ax
    movw %ax, dos_psp_segment
    calll dos_startup                 # builds argc/argv, runs the program, exits
    movb $0x4c, %ah
    int $0x21

psp_seg_cs: .word 0

    .text

# void soft_int(uint8_t vector, Regs& regs)
# The interrupts the programs raise each have a fixed INT instruction below, so no
# code is rewritten on the way (code that rewrites itself costs emulators and
# older processors dearly); any other vector goes through an INT whose number is
# patched in.
    .globl _Z8soft_inthR4Regs
_Z8soft_inthR4Regs:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %eax
    movw $int_table, %bx
1:  movw %cs:2(%bx), %dx
    testw %dx, %dx
    jz 2f                             # not in the table: patch the generic INT
    cmpb %al, %cs:(%bx)
    je 3f
    addw $4, %bx
    jmp 1b
2:  movb %al, %cs:int_insn+1
    movw $int_insn, %dx
    jmp 3f                            # flush the prefetch queue after patching code
3:  movl 28(%esp), %esi
    pushl %esi                        # keep the record's address for the way back
    pushw %dx                         # where the INT instruction is
    movl 4(%si), %ebx
    movl 8(%si), %ecx
    movl 12(%si), %edx
    movl 20(%si), %edi
    movl 24(%si), %ebp
    movw 30(%si), %es
    pushl 0(%si)
    pushw 28(%si)
    movl 16(%si), %esi
    popw %ds
    popl %eax
    retw                              # to the INT instruction, which jumps back
int_insn:
    int $0
    jmp int_done
int_10: int $0x10
    jmp int_done
int_13: int $0x13
    jmp int_done
int_15: int $0x15
    jmp int_done
int_16: int $0x16
    jmp int_done
int_21: int $0x21
    jmp int_done
int_2f: int $0x2F
    jmp int_done
int_67: int $0x67
    jmp int_done
int_table:
    .byte 0x10, 0
    .word int_10
    .byte 0x13, 0
    .word int_13
    .byte 0x15, 0
    .word int_15
    .byte 0x16, 0
    .word int_16
    .byte 0x21, 0
    .word int_21
    .byte 0x2F, 0
    .word int_2f
    .byte 0x67, 0
    .word int_67
    .word 0, 0
int_done:
    pushfl
    pushl %eax
    pushl %esi
    pushw %ds
    pushw %ss                         # SS is our data segment
    popw %ds
    movw %sp, %si
    movw 14(%si), %si                 # the record
    popw 28(%si)
    popl 16(%si)
    popl 0(%si)
    popl 32(%si)
    movl %ebx, 4(%si)
    movl %ecx, 8(%si)
    movl %edx, 12(%si)
    movl %edi, 20(%si)
    movl %ebp, 24(%si)
    movw %es, 30(%si)
    addl $4, %esp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl

# uint16_t far_call(FarPtr procedure, const uint16_t* args, uint16_t count)
    .globl _Z8far_call6FarPtrPKtt
_Z8far_call6FarPtrPKtt:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %eax
    movl %eax, far_target             # offset, then segment: the m16:16 operand
    movw 28(%esp), %si
    movw 32(%esp), %cx
    movl %esp, far_saved_esp
1:  jcxz 2f                           # push the last argument first
    decw %cx
    movw %cx, %bx
    shlw $1, %bx
    pushw (%bx,%si)
    jmp 1b
2:  lcallw *far_target
    pushw %ss                         # the procedure may have changed DS
    popw %ds
    movl far_saved_esp, %esp          # the caller removes the arguments
    movzwl %ax, %eax
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl

# void cpu_flat_switch_enter(const DescriptorTableImage* image)
    .globl _Z21cpu_flat_switch_enterPK20DescriptorTableImage
_Z21cpu_flat_switch_enterPK20DescriptorTableImage:
    pushl %ebx
    movw 8(%esp), %bx
    movw %cs, %cs:enter_back_seg      # the far jump back to real mode needs our CS
    lgdtl (%bx)
    pushw %ds
    pushw %es
    pushw %gs
    movw %ss, %cs:saved_ss
    movl %cr0, %eax
    orb $1, %al
    outb %al, $0x80
    movl %eax, %cr0
    ljmpw $0x18, $enter_pm
enter_pm:
    movb $0xF0, %al
    outb %al, $0x80
    movw $0x08, %bx
    movw %bx, %ds
    movb $0xF1, %al
    outb %al, $0x80
    movw %bx, %es
    movb $0xF2, %al
    outb %al, $0x80
    movw %bx, %gs
    movb $0xF3, %al
    outb %al, $0x80
    movw $0x10, %bx
    movw %bx, %fs
    movb $0xF4, %al
    outb %al, $0x80
    movw %bx, %ss
    movb $0xF5, %al
    outb %al, $0x80
    movl %cr0, %eax
    andb $0xFE, %al
    movl %eax, %cr0
    .byte 0xEA                        # jmp far enter_back_seg:enter_rm
    .word enter_rm
enter_back_seg:
    .word 0
enter_rm:
    movw %cs:saved_ss, %ss            # the 4 GB limits of DS, ES and GS stay in force
    popw %gs
    popw %es
    popw %ds
    popl %ebx
    retl

# void cpu_flat_switch_leave(const DescriptorTableImage* image)
    .globl _Z21cpu_flat_switch_leavePK20DescriptorTableImage
_Z21cpu_flat_switch_leavePK20DescriptorTableImage:
    pushl %ebx
    movw 8(%esp), %bx
    movw %cs, %cs:leave_back_seg
    lgdtl (%bx)
    pushw %ds
    pushw %es
    pushw %gs
    movw %ss, %cs:saved_ss
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    ljmpw $0x18, $leave_pm
leave_pm:
    movw $0x10, %bx                   # 64 KB limits again; SS is not reloaded
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %fs
    movw %bx, %gs
    andb $0xFE, %al
    movl %eax, %cr0
    .byte 0xEA
    .word leave_rm
leave_back_seg:
    .word 0
leave_rm:
    movw %cs:saved_ss, %ss
    popw %gs
    popw %es
    popw %ds
    popl %ebx
    retl

saved_ss: .word 0

# INT 24h: fail every critical error, so the DOS call returns an error to its
# caller. DOS 3 and later take AL = 3; DOS 2 has no such answer, so there the
# handler returns to the program itself with the registers DOS saved for it, CF
# set and AX = 5. The same instructions as kCriticalStub (target/seam.h), which
# the host build runs.
    .globl dos_critical_error_fail
dos_critical_error_fail:
    cmpb $0, %cs:dos_critical_dos2
    jne 1f
    movb $3, %al
    iret
1:  addw $6, %sp                      # DOS's return into itself
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    pushw %bp
    movw %sp, %bp
    orb $1, 6(%bp)                    # CF in the FLAGS of the INT 21h call
    popw %bp
    movw $5, %ax
    iret
    .globl dos_critical_dos2
dos_critical_dos2: .byte 0

# void program_exit(uint8_t status)
    .globl _Z12program_exith
_Z12program_exith:
    movb 4(%esp), %al
    movb $0x4c, %ah
    int $0x21
    cli
1:  hlt
    jmp 1b

# void cpu_halt()
    .globl _Z8cpu_haltv
_Z8cpu_haltv:
    cli
1:  hlt
    jmp 1b

    .data
    .globl dos_psp_segment
dos_psp_segment: .word 0
far_target: .long 0
far_saved_esp: .long 0
