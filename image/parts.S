// The files that korva-pack hands to the linker, built into the packer itself (a host program).

.macro embed name
        .section .rodata
0:      .asciz  "\name"
1:      .incbin "\name"
2:      .data
        .dc.a   0b, 1b, 2b
.endm

        .data
        .balign 8
        .global embedded_files
embedded_files:
        embed   korva.o
        embed   image.ld
        embed   link.options

        .section .note.GNU-stack, "", %progbits
