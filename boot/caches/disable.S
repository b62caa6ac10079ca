@ Turning the MMU or MPU and the data cache off. Whatever is still needed must have been cleaned.
@ dispatch.S has the contract that these routines share.

#include "boot/startup.inc"

zero    .req    r1

@ Also sets zero, the operand of the operations that follow.
.macro clear_control bits
        cp15_read r0, SCTLR
        bic     r0, r0, #\bits
        cp15_write r0, SCTLR
        mov     zero, #0
.endm

        .section .boot.caches_disable, "ax"

routine caches_disable_armv4_mmu
        clear_control (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write zero, INVALIDATE_BOTH_CACHES
        cp15_write zero, INVALIDATE_TLBS
        ret
end_routine caches_disable_armv4_mmu

@ From ARMv6 on, the MMU may go on filling the TLBs until an instruction barrier.
routine caches_disable_armv6
        clear_control (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write zero, INSTRUCTION_BARRIER
        cp15_write zero, INVALIDATE_BOTH_CACHES
        cp15_write zero, INVALIDATE_TLBS
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INSTRUCTION_BARRIER
        ret
end_routine caches_disable_armv6

routine caches_disable_armv7
        clear_control (SCTLR_M | SCTLR_C)
        cp15_write zero, INSTRUCTION_BARRIER
        @ Without a virtual memory system there is no TLB operation.
        cp15_read r0, ID_MMFR0
        tst     r0, #ID_MMFR0_VMSA_MASK
        beq     1f
        cp15_write zero, INVALIDATE_TLBS
1:      cp15_write zero, INVALIDATE_BRANCH_PREDICTOR
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INSTRUCTION_BARRIER
        ret
end_routine caches_disable_armv7

routine caches_disable_armv4_mpu
        clear_control (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_DCACHE
        cp15_write zero, INVALIDATE_ICACHE
        ret
end_routine caches_disable_armv4_mpu

routine caches_disable_armv3_mpu
        clear_control (SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write zero, INVALIDATE_ARMV3_CACHE
        ret
end_routine caches_disable_armv3_mpu
