@ Linked with the hypervisor stub and started in HYP mode. Leaves what it saw in the words from
@ offset 4 on, in the order of the "note" lines.

#include "boot/startup.inc"
#include "tests/programs/program.inc"

.macro note register
        str     \register, [r11], #4
.endm

.macro note_cp15 name:vararg
        cp15_read r0, \name
        note    r0
.endm

.macro note_mode
        mrs     r0, cpsr
        and     r0, r0, #PSR_MODE_MASK
        note    r0
.endm

        b       start
notes:  .space  16 * 4

start:
        adr     r11, notes

        @ Everything that the stub must put right, wrong.
        mov     r0, #0x400
        cp15_write r0, HCR
        cp15_write r0, HCPTR
        cp15_write r0, HSTR
        cp15_write r0, VPIDR
        cp15_write r0, VMPIDR
        ldr     r0, =0x663
        cp15_write r0, HDCR
        ldr     r0, =SCTLR_I | SCTLR_TE
        cp15_write r0, HSCTLR
        ldr     r0, =SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN
        cp15_write r0, SCTLR

        bl      hypervisor_stub_install
        note_cp15 HCR
        note_cp15 HCPTR
        note_cp15 HSTR
        note_cp15 HSCTLR
        note_cp15 HDCR
        note_cp15 SCTLR

        leave_hyp_mode
        note_cp15 MIDR
        note_cp15 MPIDR

        @ An unknown function must leave the vectors alone, or the calls after it would be lost.
        mov     r0, #2
        mov     r1, #0
        hvc     0
        note    r0

        mov     r0, #0
        address_of r1, hypervisor_stub_vectors
        hvc     0
        note    r0
        note_mode

        mov     r0, #1
        adr     r1, 1f
        hvc     0
        b       .
1:      note_mode
        exit_emulator
