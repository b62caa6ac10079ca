@ Writing the data cache back and invalidating the instruction cache. Only ARMv7 looks at the
@ range; the others clean everything. dispatch.S has the contract that these routines share.

#include "boot/startup.inc"

#define ID_MMFR1_WHOLE_CACHE_MASK (0xf << 16)

@ The cache type register before ARMv7.
#define CTR_DSIZE_SHIFT         18
#define CTR_DSIZE_HALF_MORE     (1 << 14)
#define CTR_DLINE_SHIFT         12

@ Of the two ARM94x parts, only the ARM946E-S has one of these bits set in its main ID.
#define MIDR_ARM946             0xf0

start   .req    r0
end     .req    r1
main_id .req    r2
zero    .req    r8

@ There is nothing to clean before the caches have been on, but a loader may have left the
@ instruction cache on. Also sets zero.
.macro if_caches_pending finish
        mov     zero, #0
        tst     payload_address, #CACHES_PENDING
        bne     \finish
.endm

        .section .boot.caches_clean, "ax"

routine caches_clean_armv7
line    .req    r2
last    .req    r1

        enable_cp15_barriers
        if_caches_pending .Lfinish_with_barriers
        cp15_read r3, ID_MMFR1
        tst     r3, #ID_MMFR1_WHOLE_CACHE_MASK
        beq     1f
        cp15_write zero, CLEAN_INVALIDATE_DCACHE
        b       .Lfinish_with_barriers

1:      armv7_line_size line, r3
        sub     r3, line, #1
        bic     start, start, r3
        sub     last, end, #1
        bic     last, last, r3
        @ Compared before the step, which wraps to 0 after the top line of memory.
2:      cmp     start, last
        bhi     .Lfinish_with_barriers
        cp15_write start, CLEAN_INVALIDATE_DCACHE_LINE
        add     start, start, line
        blo     2b

.Lfinish_with_barriers:
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INSTRUCTION_BARRIER
        ret
end_routine caches_clean_armv7

routine caches_clean_armv6
        if_caches_pending .Lfinish_with_barriers
        cp15_write zero, CLEAN_INVALIDATE_DCACHE
        cp15_write zero, CLEAN_INVALIDATE_UNIFIED_CACHE
        b       .Lfinish_with_barriers
end_routine caches_clean_armv6

routine caches_clean_armv5tej
        if_caches_pending .Lfinish
1:      cp15_read APSR_nzcv, TEST_CLEAN_INVALIDATE_DCACHE
        bne     1b

.Lfinish:
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_armv5tej

@ These parts share no operation that cleans the whole cache. Reading twice its size pushes every
@ dirty line out, and this code is memory that is sure to be mapped and cacheable.
routine caches_clean_armv4_mmu
size    .req    r1
stride  .req    r9

        if_caches_pending .Lfinish
        mov     size, #0x10000
        mov     stride, #32
        cp15_read r3, CTR
        cmp     r3, main_id                     @ what a part without the register answers
        beq     1f
        mov     ip, r3, lsr #CTR_DSIZE_SHIFT
        and     ip, ip, #7
        mov     size, #1024
        mov     size, size, lsl ip
        tst     r3, #CTR_DSIZE_HALF_MORE
        addne   size, size, size, lsr #1
        mov     ip, r3, lsr #CTR_DLINE_SHIFT
        and     ip, ip, #3
        mov     stride, #8
        mov     stride, stride, lsl ip

1:      adr     start, .
        bic     start, start, #63
2:      ldr     ip, [start], stride
        subs    size, size, stride
        bhi     2b

        cp15_write zero, INVALIDATE_DCACHE
        b       .Lfinish
end_routine caches_clean_armv4_mmu

routine caches_clean_fa526
        if_caches_pending .Lfinish
        cp15_write zero, CLEAN_INVALIDATE_DCACHE
        b       .Lfinish
end_routine caches_clean_fa526

@ An entry is named by its way, in the top bits, and by its line's offset within that way.
routine caches_clean_armv4_mpu
operand  .req   r0
way_size .req   r1
way_step .req   r3

        if_caches_pending .Lfinish

        @ The ARM940T always has 64 ways of four lines, and may have no cache type register.
        mov     way_step, #1 << 26
        mov     stride, #16
        mov     way_size, #4 * 16
        tst     main_id, #MIDR_ARM946
        beq     1f

        @ The ARM946E-S has four ways, which together hold 512 << DSIZE bytes, or no cache.
        cp15_read ip, CTR
        mov     ip, ip, lsr #CTR_DSIZE_SHIFT
        ands    ip, ip, #0xf
        beq     .Lfinish
        mov     way_step, #1 << 30
        mov     stride, #32
        mov     way_size, #512 / 4
        mov     way_size, way_size, lsl ip

1:      mov     operand, #0
2:      cp15_write operand, CLEAN_INVALIDATE_DCACHE_INDEX
        adds    operand, operand, way_step      @ wraps to way 0 after the last
        bcc     2b
        add     operand, operand, stride
        cmp     operand, way_size
        blo     2b
        b       .Lfinish
end_routine caches_clean_armv4_mpu

@ One cache serves code and data. It writes through, so it is never dirty.
routine caches_clean_armv3_mpu
        if_caches_pending 1f
        cp15_write zero, INVALIDATE_ARMV3_CACHE
1:      ret
end_routine caches_clean_armv3_mpu
