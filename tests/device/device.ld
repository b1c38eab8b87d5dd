/* The test firmware on the emulated Cortex-M4 board (mps2-an386): code, data
 * and stack in the 4 MiB of memory at address 0, which the emulator lets the
 * program write.  newlib's _start clears .bss and sets up the heap from the
 * symbols below. */
MEMORY
{
  ram (rwx) : ORIGIN = 0x00000000, LENGTH = 4M
}

ENTRY(_start)

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init)) KEEP(*(.fini))
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > ram

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > ram

  .data : ALIGN(4) { *(.data .data.*) } > ram

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start__ = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } > ram
  end = .;
  __end__ = .;

  /* The stack grows down from the top of memory; the heap up from `end`. */
  __stack = ORIGIN(ram) + LENGTH(ram);
  __stack_top = __stack;
}
