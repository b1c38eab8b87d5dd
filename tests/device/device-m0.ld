/* The test firmware on the emulated Cortex-M0 board (microbit): code, read-only
 * data and the packs in the 256 KiB of flash at 0, data, heap and stack in the
 * 16 KiB of RAM at 0x20000000.  startup_flash.c copies .data from flash and
 * clears .bss; the heap grows up from `end`, the stack down from the top. */
MEMORY
{
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  ram (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(reset_handler)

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
  } > flash

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > flash

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > ram AT > flash
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start__ = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } > ram
  end = .;
  __end__ = .;

  __stack = ORIGIN(ram) + LENGTH(ram);
  __stack_top = __stack;
}
