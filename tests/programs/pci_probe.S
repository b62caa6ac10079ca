@ A payload that leaves, in its own second word, the command register of device 5 on bus 0.

#include "tests/programs/program.inc"

#define VIRT_PCI_CONFIGURATION 0x3f000000

        b       1f
found:  .word   0
1:      ldr     r0, =VIRT_PCI_CONFIGURATION + (5 << 15)
        ldrh    r0, [r0, #4]
        str     r0, found
        exit_emulator
