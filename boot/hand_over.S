@ The last steps before the payload. They run with the caches off, so after a UEFI start they
@ must have reached memory first: the linker keeps them in the range that the re-entry cleans.

#include "boot/startup.inc"

        .section .boot.hand_over, "ax"

@ Turns the caches off and enters the payload, in HYP mode if that was the boot mode.
routine hand_over
        bl      caches_disable
        mrs     r0, spsr
        test_hyp_mode r0, r0
        bne     enter_payload

        @ If we never left HYP mode, the first of these calls already ends in the payload.
        adr     r0, hypervisor_reentry_vectors
        bl      hypervisor_set_vectors
        armv7_hvc
        b       .
end_routine hand_over

        hyp_vector_table hypervisor_reentry_vectors, \
                call_from_hyp=hypervisor_mmu_off_enter_payload, call_from_below=enter_payload

routine enter_payload
        mov     r0, #0
        mov     r1, machine_type
        mov     r2, device_tree
        mov     pc, payload_address
end_routine enter_payload

@ caches_disable acts on SCTLR, which does not govern HYP mode.
routine hypervisor_mmu_off_enter_payload
        cp15_read r0, HSCTLR
        bic     r0, r0, #SCTLR_M | SCTLR_C
        cp15_write r0, HSCTLR
        armv7_isb
        b       enter_payload
end_routine hypervisor_mmu_off_enter_payload
