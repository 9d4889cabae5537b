/* Links the small-model DOS executable: a 32-byte MZ header without relocations,
   code from file offset 32 (CS = load segment), then constants and data in the next
   paragraph-aligned segment, which the header makes SS; the start-up code copies SS
   into DS and ES. .bss and the stack follow the data and are not in the file: the
   header asks for exactly their paragraphs, so the rest of conventional memory stays
   free for DOS allocations. The link writes ELF (so that --gc-sections drops unused
   functions); objcopy -O binary then writes the sections at their load addresses. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 8192;
SECTIONS {
  .header 0 : AT(0) {
    SHORT(0x5A4D)                              /* signature */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages in the file */
    SHORT(0)                                   /* relocations */
    SHORT(2)                                   /* header paragraphs */
    SHORT(__extra_paras)                       /* minimum extra paragraphs */
    SHORT(__extra_paras)                       /* maximum extra paragraphs */
    SHORT(__data_para)                         /* SS, relative to the load segment */
    SHORT(__stack_top)                         /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS, relative */
    SHORT(0x1C)                                /* relocation table offset */
    SHORT(0)                                   /* overlay */
    LONG(0)
  }
  .text 0 : AT(32) { KEEP(*(.start)) *(.text .text.*) }
  __text_size = SIZEOF(.text);
  /* The data segment starts on a 4 KB boundary from the code: data written often
     (the stack frames, the run state) never shares a page with code, which
     processors with code-write detection and emulators that translate code both
     pay for with every write. */
  __data_para = ((__text_size + 4095) / 4096) * 256;
  .data 0 : AT(32 + __data_para * 16) {
    *(.rodata .rodata.*) *(.data .data.*)
    . = ALIGN(16);
  }
  __data_size = SIZEOF(.data);
  __file_size = 32 + __data_para * 16 + __data_size;
  .bss __data_size (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
    . = ALIGN(16);
  }
  __bss_size = SIZEOF(.bss);
  __stack_top = __data_size + __bss_size + STACK_SIZE;
  __extra_paras = (__bss_size + STACK_SIZE + 15) / 16;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) *(.init_array*) *(.ctors*) }
}
ASSERT(__text_size <= 61440, "code exceeds 60 KiB")
ASSERT(__stack_top <= 61440, "data, .bss and stack exceed 60 KiB")
