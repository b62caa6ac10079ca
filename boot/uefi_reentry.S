@ The way into the start-up from the UEFI stub, which has already placed the payload.

#include "boot/startup.inc"

#define NO_MACHINE_TYPE 0xffffffff

tree_size .req  r5                              @ until the machine type takes its place

        .section .boot.uefi_reentry, "ax"

@ In: r0 = payload address, r1 = device tree, r2 = its size; HYP mode or one with an SPSR;
@ the MMU off, or mapping one to one; no stack. Never returns.
routine uefi_enter_startup
        mov     payload_address, r0
        mov     device_tree, r1
        mov     tree_size, r2

        @ The cache routines enable their barriers in SCTLR, which does not govern HYP mode.
        mrs     kept, cpsr
        test_hyp_mode kept, r0
        bne     1f
        cp15_read r0, HSCTLR
        orr     r0, r0, #SCTLR_CP15BEN
        cp15_write r0, HSCTLR
        armv7_isb

1:      address_of r0, hand_over_start
        address_of r1, hand_over_end
        bl      caches_clean_range

        msr     spsr_cxsf, kept
        test_hyp_mode kept, r0
        bne     .Lnot_hyp
        cp15_read r0, HSCTLR
        tst     r0, #SCTLR_M
        beq     .Lhyp_without_mmu

        @ Stay in HYP mode, on the firmware's translation. Our vectors are A32.
        bic     r0, r0, #SCTLR_TE
        cp15_write r0, HSCTLR
        address_of r0, hypervisor_reentry_vectors
        cp15_write r0, HVBAR
        armv7_isb
        b       .Lmode_settled

        @ The cache routines can turn on only the MMU of SVC mode, so go there.
.Lhyp_without_mmu:
        bl      hypervisor_stub_install
        leave_hyp_mode
        msr     spsr_cxsf, kept
        orr     payload_address, payload_address, #CACHES_PENDING
        b       .Lmode_settled

.Lnot_hyp:
        cp15_read r0, SCTLR
        tst     r0, #SCTLR_M
        orreq   payload_address, payload_address, #CACHES_PENDING

.Lmode_settled:
        mov     r0, device_tree
        add     r1, device_tree, tree_size
        bl      caches_clean_range

        address_of sp, stack_top
        mov     machine_type, #NO_MACHINE_TYPE
        b       startup_unpack_and_enter
end_routine uefi_enter_startup
