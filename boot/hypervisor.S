@ The start-up works in SVC mode. This stub stays behind in HYP mode and keeps the way back open.

#include "boot/startup.inc"

#define HVC_SET_VECTORS         0
#define HVC_JUMP                1
#define HVC_UNKNOWN_FUNCTION    0x0badca11

#define HDCR_HPMN_MASK          0x1f
#define ID_PFR1_GIC_MASK        0xf0000000
#define ICC_HSRE_SRE            (1 << 0)
#define ICC_HSRE_ENABLE         (1 << 3)

        .section .boot.hypervisor, "ax"

        hyp_vector_table hypervisor_stub_vectors, call_from_below=hypervisor_stub_service

@ In HYP mode, installs the stub and turns every trap off; in any other, does nothing.
@ No stack; changes ip alone.
routine hypervisor_stub_install
        mrs     ip, cpsr
        test_hyp_mode ip, ip
        ret     ne

        adr     ip, hypervisor_stub_vectors
        cp15_write ip, HVBAR

        mov     ip, #0
        cp15_write ip, HCR
        cp15_write ip, HCPTR
        cp15_write ip, HSTR
        cp15_write ip, HSCTLR

        cp15_read ip, HDCR
        and     ip, ip, #HDCR_HPMN_MASK
        cp15_write ip, HDCR

        cp15_read ip, SCTLR
        orr     ip, ip, #SCTLR_CP15BEN
        bic     ip, ip, #SCTLR_ITD | SCTLR_SED
        bic     ip, ip, #SCTLR_WXN | SCTLR_UWXN
        cp15_write ip, SCTLR

        @ The lower modes read these two in place of the real identification.
        cp15_read ip, MIDR
        cp15_write ip, VPIDR
        cp15_read ip, MPIDR
        cp15_write ip, VMPIDR

        cp15_read ip, ID_PFR1
        tst     ip, #ID_PFR1_GIC_MASK
        ret     eq
        cp15_read ip, ICC_HSRE
        orr     ip, ip, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
        cp15_write ip, ICC_HSRE
        armv7_isb

        @ Secure firmware may refuse us the GIC's system registers.
        cp15_read ip, ICC_HSRE
        tst     ip, #ICC_HSRE_SRE
        ret     eq
        mov     ip, #0
        cp15_write ip, ICH_HCR
        ret
end_routine hypervisor_stub_install

@ Answers an HVC from a lower mode. In: r0 = function, r1 = argument. Out: r0.
routine hypervisor_stub_service
        cmp     r0, #HVC_JUMP
        moveq   pc, r1
        cmp     r0, #HVC_SET_VECTORS
        ldrne   r0, =HVC_UNKNOWN_FUNCTION
        bne     1f
        cp15_write r1, HVBAR
1:      armv7_eret
end_routine hypervisor_stub_service

@ Points HVBAR at r0, through the stub. No stack; changes r0 and r1.
routine hypervisor_set_vectors
        mov     r1, r0
        mov     r0, #HVC_SET_VECTORS
        armv7_hvc
        ret
end_routine hypervisor_set_vectors
