; crisboot: the boot sector of a crisis diskette. DISKSEED writes it into sector 0
; and keeps the diskette's own parameter block (bytes 11-61), so the loader works
; on a FAT12 diskette of any standard size. It reads the parameter block, finds the
; first file of the root directory and starts it the way a DOS kernel expects to be
; started by its own boot sector.
;
; The hand-over (the contract of a DOS kernel such as FreeDOS's KERNEL.SYS):
;   - the whole file is loaded as a flat image at 0060:0000 (linear 600h) and is
;     entered by a far jump to 0060:0000;
;   - BL (and DL) hold the BIOS number of the boot drive;
;   - SS:BP and DS:BP address a copy of this boot sector in memory, whose parameter
;     block describes the boot diskette; interrupts are enabled.
; A kernel loaded at 600h soon reaches 7C00h, so the loader first moves itself to
; 1FE0:7C00 (linear 27A00h). Its buffers lie between: the FAT at 21E00h, one root
; directory sector at 23600h, its variables behind it. The file may therefore fill
; 600h-21DFFh; a longer one is refused.
;
; Nothing on the diskette is trusted: the parameter block is checked before the
; first division or read (512-byte sectors, nonzero sectors per cluster, sectors per
; track and heads, a FAT12 cluster count, FATs and root directory inside the disk,
; a FAT that covers every cluster), every read stays below the disk's sector count,
; and every cluster of the chain is checked before it is used. A failure says what
; went wrong, waits for a key and boots again, so that another diskette can be tried.

bits 16
cpu 386
org 7C00h

HOME_SEG     equ 1FE0h            ; where the loader runs: 1FE0:7C00
LOAD_SEG     equ 0060h            ; where the file is loaded and entered
FAT_SEG      equ 21E0h            ; up to MAX_FAT sectors
DIR_SEG      equ 2360h            ; one root directory sector
LOAD_LIMIT   equ FAT_SEG          ; the file must end below the FAT buffer
MAX_FAT      equ 12               ; sectors: a FAT12 FAT of 4084 clusters needs 12
MAX_CLUSTERS equ 4084             ; more clusters would make it FAT16
SECTOR       equ 512
PARAS_PER_SECTOR equ SECTOR / 16
READ_TRIES   equ 3                ; a diskette drive may need its motor spun up
FAT_END      equ 0FF8h            ; this and above end a chain

; The parameter block, addressed from BP = 7C00h.
BPB_BYTES_PER_SEC equ 0Bh
BPB_SEC_PER_CLUS  equ 0Dh
BPB_RESERVED      equ 0Eh
BPB_FATS          equ 10h
BPB_ROOT_ENTRIES  equ 11h
BPB_TOTAL16       equ 13h
BPB_SECS_PER_FAT  equ 16h
BPB_SECS_PER_TRK  equ 18h
BPB_HEADS         equ 1Ah
BPB_DRIVE         equ 24h         ; set to the drive the BIOS booted from

; Variables below the sector copy, above the stack.
V_ROOT_START  equ -2
V_DATA_START  equ -4
V_CLUSTERS    equ -6
VARS          equ 8

; Directory entry fields.
DIR_ATTR      equ 11
DIR_CLUSTER   equ 26
DIR_ENTRY     equ 32
ATTR_SKIPPED  equ 18h             ; volume label (also long-name parts) or directory
DELETED       equ 0E5h

        jmp short start
        nop
; The parameter block that DISKSEED keeps from the diskette; these values are
; placeholders that make the file a valid 1.44 MB boot sector on its own.
        db "CRISBOOT"
        dw 512                    ; bytes per sector
        db 1                      ; sectors per cluster
        dw 1                      ; reserved sectors
        db 2                      ; FATs
        dw 224                    ; root directory entries
        dw 2880                   ; sectors
        db 0F0h                   ; media
        dw 9                      ; sectors per FAT
        dw 18                     ; sectors per track
        dw 2                      ; heads
        dd 0                      ; hidden sectors
        dd 0                      ; sectors, when the 16-bit count is 0
        db 0                      ; drive
        db 0
        db 29h                    ; extended fields present
        dd 0                      ; serial number
        db "NO NAME    "
        db "FAT12   "

start:
        cld
        xor ax, ax
        mov ds, ax
        mov si, 7C00h
        mov bp, si
        mov ax, HOME_SEG
        mov es, ax
        mov di, si
        mov cx, SECTOR / 2
        rep movsw
        mov ss, ax                          ; no interrupt before the next instruction
        lea sp, [bp - VARS]
        jmp HOME_SEG:moved
moved:
        mov ds, ax
        sti
        mov [bp + BPB_DRIVE], dl
        push FAT_SEG
        pop fs

; ---- check the parameter block and derive the layout ---------------------------
; Every divisor is checked first; a FAT12 diskette's sector count fits the 16-bit
; field, which therefore must not be 0.
        cmp word [bp + BPB_BYTES_PER_SEC], SECTOR
        jne bad_params
        xor cx, cx
        cmp [bp + BPB_SEC_PER_CLUS], cl
        je bad_params
        cmp [bp + BPB_FATS], cl
        je bad_params
        cmp [bp + BPB_HEADS], cx
        je bad_params
        cmp [bp + BPB_HEADS + 1], cl        ; at most 255: the head goes in DH
        jne bad_params
        mov ax, [bp + BPB_SECS_PER_TRK]
        dec ax
        cmp ax, 62                          ; 1-63: the sector field has 6 bits
        ja bad_params
        mov ax, [bp + BPB_SECS_PER_FAT]
        dec ax
        cmp ax, MAX_FAT - 1
        ja bad_params
        inc ax
        mov di, ax
        shl di, 10                          ; DI = 1024 x sectors per FAT
        mov cl, [bp + BPB_FATS]
        mul cx                              ; at most 12 x 255: no overflow, DX = 0
        add ax, [bp + BPB_RESERVED]
        jc bad_params
        mov [bp + V_ROOT_START], ax
        mov bx, [bp + BPB_ROOT_ENTRIES]
        add bx, 15                          ; 16 entries of 32 bytes to a sector,
        rcr bx, 1                           ; rounded up: the carry of 65521 entries
        shr bx, 3                           ; and more is bit 16 of the sum
        add ax, bx
        jc bad_params
        mov [bp + V_DATA_START], ax
        mov bx, [bp + BPB_TOTAL16]
        sub bx, ax                          ; sectors left for clusters
        jbe bad_params                      ; FATs or root directory reach past the disk
        xchg ax, bx
        mov cl, [bp + BPB_SEC_PER_CLUS]
        div cx                              ; DX is still 0 from the MUL
        mov [bp + V_CLUSTERS], ax
        dec ax
        cmp ax, MAX_CLUSTERS - 1
        ja bad_params
        ; The FAT must hold an entry for every cluster: 1.5 bytes for each and for
        ; the two reserved ones, so 3 x (clusters + 2) <= 1024 x sectors per FAT.
        add ax, 3
        imul ax, ax, 3
        cmp ax, di
        jbe find_file

; ---- failures: say why, wait for a key, boot again --------------------------------
bad_params:
bad_file:
        mov si, msg_damaged
        jmp short fail
no_file:
        mov si, msg_no_file
        jmp short fail

; ---- sector AX into ES:0 ----------------------------------------------------------
; One sector a call: every buffer starts on a 512-byte boundary, so no transfer
; crosses a 64 KB DMA page or the end of a track. Every sector asked for lies below
; the disk's sector count: the FATs and the root directory end below the data area,
; which the checks above keep inside the disk, and a cluster is checked against the
; disk's clusters before it is read. A read that fails three times ends below.
read_sector:
        pusha
        xor dx, dx
        div word [bp + BPB_SECS_PER_TRK]    ; AX = track, DX = sector in the track
        mov cx, dx
        inc cx                              ; CL = sector, from 1
        xor dx, dx
        div word [bp + BPB_HEADS]           ; AX = cylinder, DX = head
        or ah, ah
        jnz bad_params                      ; no diskette has 256 cylinders
        mov ch, al
        mov dh, dl
        mov dl, [bp + BPB_DRIVE]
        mov si, READ_TRIES
read_try:
        mov ax, 0201h                       ; read one sector
        xor bx, bx
        int 13h
        jnc read_done
        xor ax, ax                          ; reset the drive and try again
        int 13h
        dec si
        jnz read_try
disk_error:
        mov si, msg_disk
fail:
        call print
        mov si, msg_key
        call print
        cbw                                 ; AH = 0: wait for a key
        int 16h
        int 19h

print:
        lodsb
        or al, al
        jz print_done
        mov ah, 0Eh
        xor bx, bx
        int 10h
        jmp print
read_done:
        popa
print_done:
        ret

; ---- the first file of the root directory ---------------------------------------
find_file:
        mov ax, [bp + V_ROOT_START]
dir_sector:
        cmp ax, [bp + V_DATA_START]
        jae no_file
        push DIR_SEG
        pop es
        call read_sector
        xor bx, bx
dir_entry:
        mov dl, [es:bx]
        or dl, dl
        jz no_file                          ; the end of the directory
        cmp dl, DELETED
        je next_entry
        test byte [es:bx + DIR_ATTR], ATTR_SKIPPED
        jz found
next_entry:
        add bx, DIR_ENTRY
        cmp bh, SECTOR >> 8
        jb dir_entry
        inc ax
        jmp dir_sector

found:
        mov si, [es:bx + DIR_CLUSTER]
        push fs
        pop es
        mov ax, [bp + BPB_RESERVED]
        mov cx, [bp + BPB_SECS_PER_FAT]
        call read_fat                       ; the FAT buffer starts at the file's limit
        push LOAD_SEG
        pop es

; ---- load the cluster chain --------------------------------------------------------
; Every cluster number is checked against the disk's clusters before it is used,
; and the file may not grow into the loader's buffers, so a damaged or looping
; chain ends with a message.
next_cluster:
        lea ax, [si - 2]
        cmp ax, [bp + V_CLUSTERS]
        jae bad_file                        ; 0, 1, past the disk, bad or reserved
        mov cl, [bp + BPB_SEC_PER_CLUS]     ; CH is 0: CX counted down to 0 in read_run
        mul cx
        add ax, [bp + V_DATA_START]
        call read_run
        ; The next cluster: 12 bits of the FAT at cluster x 3 / 2, the high ones
        ; for an odd cluster.
        mov bx, si
        shr bx, 1
        mov ax, [fs:bx + si]
        jnc even_cluster
        shr ax, 4
even_cluster:
        and ax, 0FFFh
        mov si, ax
        cmp ax, FAT_END
        jb next_cluster

; ---- hand over ------------------------------------------------------------------------
        mov dl, [bp + BPB_DRIVE]
        mov bl, dl
        jmp LOAD_SEG:0

; ---- CX sectors from sector AX into ES:0, ES advanced past them ------------------
; A file sector that would reach the loader's buffers is refused before it is read,
; so a file may fill 600h-21DFFh exactly. The FAT is read into those buffers: it
; enters past the check.
read_run:
        mov bx, es
        cmp bx, LOAD_LIMIT
        je bad_file
read_fat:
        call read_sector
        inc ax
        mov bx, es
        add bx, PARAS_PER_SECTOR
        mov es, bx
        loop read_run
        ret

msg_damaged  db 13, 10, "Bad diskette", 0
msg_no_file  db 13, 10, "No boot file", 0
msg_disk     db 13, 10, "Read error", 0
msg_key      db ", press a key", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h
