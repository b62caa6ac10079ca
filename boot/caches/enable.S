@ Turning the caches on, under a flat translation table or one protection region over all memory.
@ dispatch.S has the contract that these routines share.

#include "boot/startup.inc"

@ First-level section descriptors. Bit 4 must be set before ARMv6 and means execute-never after.
#define SECTION_SHIFT           20
#define SECTION_COUNT           4096
#define SECTION                 (1 << 1)
#define SECTION_BUFFERABLE      (1 << 2)
#define SECTION_CACHEABLE       (1 << 3)
#define SECTION_BIT_4           (1 << 4)
#define SECTION_FULL_ACCESS     (3 << 10)
#define SECTION_DEVICE          (SECTION | SECTION_BIT_4)
#define SECTION_RAM_ARMV7       (SECTION | SECTION_BUFFERABLE | SECTION_CACHEABLE)
#define SECTION_RAM_ARMV4       (SECTION_RAM_ARMV7 | SECTION_BIT_4)

@ Nobody has told us how much RAM there is; this much, from about the table on, is taken for it.
#define RAM_WINDOW_SIZE         0x10000000
#define RAM_WINDOW_SHIFT        18

#define DACR_ALL_MANAGER        0xffffffff
#define DACR_FIRST_CLIENT       0xfffffffd
#define TTBCR_EAE               (1 << 31)
#define TTBCR_PD0               (1 << 4)
#define TTBCR_N_MASK            7

#define MPU_ALL_MEMORY          0x3f            /* base 0, 4 GiB, enabled */
#define MPU_REGION_7            (1 << 7)
#define MPU_REGION_7_ACCESS     (3 << 14)

control .req    r0
zero    .req    r1
flags   .req    r2
table   .req    r3
caller  .req    r10

        .section .boot.caches_enable, "ax"

@ Maps all 4 GiB one to one, with the given flags for RAM. Out: table. Keeps caller.
routine setup_identity_page_table
index   .req    r0
window  .req    r8
base    .req    r9

        sub     table, payload_address, #TRANSLATION_TABLE_SIZE
        ldr     ip, =TRANSLATION_TABLE_SIZE - 1
        bic     table, table, ip
        mov     window, table, lsr #RAM_WINDOW_SHIFT
        mov     window, window, lsl #RAM_WINDOW_SHIFT
        orr     flags, flags, #SECTION_FULL_ACCESS

        @ The image may lie outside the window. Its first MiB is counted from the very start of
        @ the code, so that our callers are still executable when they straddle two.
        address_of r1, startup
        mov     r1, r1, lsr #SECTION_SHIFT

        mov     index, #0
1:      mov     base, index, lsl #SECTION_SHIFT
        subs    ip, base, window
        movlo   ip, #RAM_WINDOW_SIZE
        cmp     ip, #RAM_WINDOW_SIZE
        subhs   ip, index, r1
        cmphs   ip, #2
        orrlo   base, base, flags
        orrhs   base, base, #SECTION_FULL_ACCESS
        orrhs   base, base, #SECTION_DEVICE
        str     base, [table, index, lsl #2]
        add     index, index, #1
        cmp     index, #SECTION_COUNT
        blo     1b
        ret
end_routine setup_identity_page_table

@ Turns the MMU on with the given table and further control bits. Keeps zero and caller.
routine mmu_enable_common
        orr     control, control, #SCTLR_M | SCTLR_C | SCTLR_W
        cp15_write table, TTBR0
        mov     ip, #DACR_ALL_MANAGER
        cp15_write ip, DACR
        b       1f

        @ One cache line holds the switch, and the return waits for the value read back.
        .balign 32
1:      cp15_write control, SCTLR
        cp15_read control, SCTLR
        sub     pc, lr, control, lsr #32
end_routine mmu_enable_common

routine caches_enable_armv6
        mov     caller, lr
        mov     flags, #SECTION_RAM_ARMV4
        bl      setup_identity_page_table
        mov     zero, #0
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_TLBS
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write table, TTBR0
        mov     ip, #DACR_ALL_MANAGER
        cp15_write ip, DACR
        cp15_read control, SCTLR
        bic     control, control, #SCTLR_A
        orr     control, control, #SCTLR_U
        orr     control, control, #SCTLR_I | SCTLR_RR
        orr     control, control, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_D
        b       .Lswitch_between_barriers
end_routine caches_enable_armv6

routine caches_enable_armv4_mmu
        mov     caller, lr
        mov     flags, #SECTION_RAM_ARMV4
        bl      setup_identity_page_table
        mov     zero, #0
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_TLBS
        cp15_read control, SCTLR
        orr     control, control, #SCTLR_I | SCTLR_RR
        orr     control, control, #SCTLR_P | SCTLR_D
        bl      mmu_enable_common
        cp15_write zero, INVALIDATE_TLBS
        mov     pc, caller
end_routine caches_enable_armv4_mmu

routine caches_enable_fa526
        mov     caller, lr
        mov     flags, #SECTION_RAM_ARMV4
        bl      setup_identity_page_table
        mov     zero, #0
        cp15_write zero, INVALIDATE_BOTH_CACHES
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_TLBS
        cp15_read control, SCTLR
        orr     control, control, #SCTLR_I
        bl      mmu_enable_common
        cp15_write zero, INVALIDATE_TLBS
        mov     pc, caller
end_routine caches_enable_fa526

@ Without a virtual memory system, as on the R profile, only the caches are turned on.
routine caches_enable_armv7
        mov     caller, lr
        enable_cp15_barriers
        cp15_read ip, ID_MMFR0
        tst     ip, #ID_MMFR0_VMSA_MASK
        mov     flags, #SECTION_RAM_ARMV7
        blne    setup_identity_page_table

        mov     zero, #0
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_read control, SCTLR
        bic     control, control, #SCTLR_TRE
        bic     control, control, #SCTLR_A
        orr     control, control, #SCTLR_I | SCTLR_RR
        orr     control, control, #SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN
        orr     control, control, #SCTLR_U

        cp15_read ip, ID_MMFR0
        tst     ip, #ID_MMFR0_VMSA_MASK
        beq     .Lswitch_between_barriers
        cp15_write zero, INVALIDATE_TLBS
        cp15_write zero, DRAIN_WRITE_BUFFER     @ completes the invalidation
        orr     control, control, #SCTLR_M
        cp15_write table, TTBR0
        @ A manager ignores execute-never, which is what keeps prefetches away from devices.
        mov     ip, #DACR_FIRST_CLIENT
        cp15_write ip, DACR
        cp15_read ip, TTBCR
        bic     ip, ip, #TTBCR_EAE | TTBCR_PD0 | TTBCR_N_MASK
        cp15_write ip, TTBCR

.Lswitch_between_barriers:
        cp15_write zero, INSTRUCTION_BARRIER
        cp15_write control, SCTLR
        cp15_read control, SCTLR
        cp15_write zero, INSTRUCTION_BARRIER
        mov     pc, caller
end_routine caches_enable_armv7

routine caches_enable_armv4_mpu
        mov     ip, #MPU_ALL_MEMORY
        cp15_write ip, MPU_DATA_REGION_7
        cp15_write ip, MPU_CODE_REGION_7
        mov     ip, #MPU_REGION_7
        cp15_write ip, MPU_DATA_CACHEABLE
        cp15_write ip, MPU_CODE_CACHEABLE
        cp15_write ip, MPU_BUFFERABLE
        mov     ip, #MPU_REGION_7_ACCESS
        cp15_write ip, MPU_CODE_ACCESS
        cp15_write ip, MPU_DATA_ACCESS

        mov     zero, #0
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, INVALIDATE_DCACHE
        cp15_read control, SCTLR
        orr     control, control, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D
        orr     control, control, #SCTLR_I
        cp15_write control, SCTLR
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, INVALIDATE_DCACHE
        ret
end_routine caches_enable_armv4_mpu

routine caches_enable_armv3_mpu
        mov     ip, #MPU_ALL_MEMORY
        cp15_write ip, MPU_DATA_REGION_7
        mov     ip, #MPU_REGION_7
        cp15_write ip, MPU_DATA_CACHEABLE
        cp15_write ip, MPU_BUFFERABLE
        mov     ip, #MPU_REGION_7_ACCESS
        cp15_write ip, MPU_DATA_ACCESS

        mov     zero, #0
        cp15_write zero, INVALIDATE_ARMV3_CACHE
        cp15_read control, SCTLR
        orr     control, control, #SCTLR_M | SCTLR_C | SCTLR_W
        cp15_write control, SCTLR
        cp15_write zero, INVALIDATE_ARMV3_CACHE
        ret
end_routine caches_enable_armv3_mpu
