/* A flat binary that is entered at its first byte. */

SECTIONS
{
    .text : { KEEP(*(.start)) *(.text .text.*) *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.got .got.plt) *(.bss .bss.*) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}
