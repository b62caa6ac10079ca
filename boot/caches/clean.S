@ Writing the data cache back and invalidating the instruction cache. Only ARMv7 looks at the
@ range; the others clean everything. dispatch.S has the contract that these routines share.

#include "boot/startup.inc"

#define ID_MMFR1_WHOLE_CACHE_MASK (0xf << 16)

@ The cache type register from ARMv7 on, and before it.
#define CTR_DMINLINE_SHIFT      16
#define CTR_DSIZE_SHIFT         18
#define CTR_DSIZE_HALF_MORE     (1 << 14)
#define CTR_DLINE_SHIFT         12

@ An operand of CLEAN_INVALIDATE_DCACHE_INDEX on the ARM94x.
#define INDEX_ENTRY_SHIFT       26
#define INDEX_SEGMENT_SHIFT     5

start   .req    r0
end     .req    r1
main_id .req    r2
zero    .req    r8

@ There is nothing to clean before the caches have been on. Otherwise sets zero.
.macro return_if_caches_pending
        tst     payload_address, #CACHES_PENDING
        ret     ne
        mov     zero, #0
.endm

        .section .boot.caches_clean, "ax"

routine caches_clean_armv7
line    .req    r2
last    .req    r1

        enable_cp15_barriers
        mov     zero, #0
        tst     payload_address, #CACHES_PENDING
        bne     2f
        cp15_read r3, ID_MMFR1
        tst     r3, #ID_MMFR1_WHOLE_CACHE_MASK
        cp15_write zero, CLEAN_INVALIDATE_DCACHE, ne
        bne     2f

        cp15_read r3, CTR
        mov     r3, r3, lsr #CTR_DMINLINE_SHIFT
        and     r3, r3, #0xf
        mov     line, #4
        mov     line, line, lsl r3
        sub     r3, line, #1
        bic     start, start, r3
        sub     last, end, #1
        bic     last, last, r3
        @ Compared before the step, which wraps to 0 after the top line of memory.
1:      cmp     start, last
        cp15_write start, CLEAN_INVALIDATE_DCACHE_LINE, ls
        add     start, start, line
        blo     1b

2:      cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        cp15_write zero, INSTRUCTION_BARRIER
        ret
end_routine caches_clean_armv7

routine caches_clean_armv6
        mov     zero, #0
        tst     payload_address, #CACHES_PENDING
        cp15_write zero, CLEAN_INVALIDATE_DCACHE, eq
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, CLEAN_INVALIDATE_UNIFIED_CACHE, eq
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_armv6

routine caches_clean_armv5tej
        return_if_caches_pending
1:      cp15_read APSR_nzcv, TEST_CLEAN_INVALIDATE_DCACHE
        bne     1b
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_armv5tej

@ These parts share no operation that cleans the whole cache. Reading twice its size pushes every
@ dirty line out, and this code is memory that is sure to be mapped and cacheable.
routine caches_clean_armv4_mmu
size    .req    r1
stride  .req    r9

        return_if_caches_pending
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

        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, INVALIDATE_DCACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_armv4_mmu

routine caches_clean_fa526
        return_if_caches_pending
        cp15_write zero, CLEAN_INVALIDATE_DCACHE
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_fa526

routine caches_clean_armv4_mpu
segment .req    r0
operand .req    r1

        return_if_caches_pending
        mov     segment, #7 << INDEX_SEGMENT_SHIFT
1:      orr     operand, segment, #63 << INDEX_ENTRY_SHIFT
2:      cp15_write operand, CLEAN_INVALIDATE_DCACHE_INDEX
        subs    operand, operand, #1 << INDEX_ENTRY_SHIFT
        bhs     2b
        subs    segment, segment, #1 << INDEX_SEGMENT_SHIFT
        bhs     1b
        cp15_write zero, INVALIDATE_ICACHE
        cp15_write zero, DRAIN_WRITE_BUFFER
        ret
end_routine caches_clean_armv4_mpu

@ The cache writes through, so it is never dirty.
routine caches_clean_armv3_mpu
        return_if_caches_pending
        cp15_write zero, INVALIDATE_ARMV3_CACHE
        ret
end_routine caches_clean_armv3_mpu
