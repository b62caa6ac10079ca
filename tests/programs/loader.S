@ Plays the boot loader, or the UEFI stub: sets up the state that a test asks for, and jumps.
@ At address 0 it is also the vector table, and plays the debug host.

#include "tests/programs/program.inc"

        b       start
        b       .
        b       debug_host
        .rept   5
        b       .
        .endr

@ Filled in by the test; see loader_request.
registers:      .word   0, 0, 0
entry:          .word   0
mode_and_masks: .word   0
translation:    .word   0                       @ a table to turn the MMU on with, or 0

start:
        ldr     r1, translation
        mrs     r0, cpsr
        test_hyp_mode r0, r0
        beq     in_hyp_mode

        cmp     r1, #0
        beq     jump
        cp15_write r1, TTBR0
        mov     r0, #1
        cp15_write r0, DACR
        cp15_read r0, SCTLR
        orr     r0, r0, #SCTLR_M | SCTLR_C
        cp15_write r0, SCTLR
        b       jump

in_hyp_mode:
        @ Traps that would stop the start-up in SVC mode if they were left on.
        ldr     r0, =0x1ff
        cp15_write r0, HSTR
        cmp     r1, #0
        beq     jump
        mov     r0, #0xff                       @ HMAIR0: normal memory
        mcr     p15, 4, r0, c10, c2, 0
        mov     r0, #0
        mcrr    p15, 4, r1, r0, c2              @ HTTBR
        cp15_read r0, HSCTLR
        orr     r0, r0, #SCTLR_M | SCTLR_C
        orr     r0, r0, #SCTLR_I
        orr     r0, r0, #SCTLR_TE
        cp15_write r0, HSCTLR

jump:
        ldr     r0, mode_and_masks
        msr     cpsr_c, r0
        mvn     sp, #0                          @ there is no stack
        adr     r0, registers
        ldmia   r0, {r0-r2, pc}

@ Answers the semihosting request to enter supervisor mode, and nothing else.
debug_host:
        ldr     sp, [lr, #-4]
        ldr     ip, =0xef000000 | SEMIHOSTING_CALL
        cmp     sp, ip
        cmpeq   r0, #0x17
        bne     .
        ret
