@ The three cache operations, and the table that picks their routines for this processor.
@
@ Every cache routine works without a stack, writes no memory but the translation table, and may
@ change r0-r3, r8-r10 and ip. It finds the main ID register's value in r2.

#include "boot/startup.inc"

#define ROW_ON          8
#define ROW_OFF         12
#define ROW_FLUSH       16
#define ROW_SIZE        20

main_id .req    r2
column  .req    r3
row     .req    ip

        .section .boot.cache_dispatch, "ax"

@ Turns the MMU or MPU and the caches on. CACHES_PENDING must be clear.
routine caches_enable
        mov     column, #ROW_ON
        b       cache_dispatch
end_routine caches_enable

@ Turns the MMU or MPU and the data cache off. The instruction cache stays as it is.
routine caches_disable
        mov     column, #ROW_OFF
        b       cache_dispatch
end_routine caches_disable

@ Writes at least [r0, r1) back to memory and makes it fit to run.
routine caches_clean_range
        mov     column, #ROW_FLUSH
        b       cache_dispatch
end_routine caches_clean_range

@ Jumps into the given column of the first row that matches.
routine cache_dispatch
        cp15_read main_id, MIDR
        adr     row, processor_cache_table
1:      ldmia   row, {r8, r9}
        eor     r8, r8, main_id
        tst     r8, r9
        addeq   pc, row, column
        add     row, row, #ROW_SIZE
        b       1b
end_routine cache_dispatch

.macro operation prefix, variant
        .ifc    \variant, none
        ret
        .else
        b       \prefix\()_\variant
        .endif
.endm

.macro processor id, mask, on, off, flush
        .word   \id, \mask
        operation caches_enable, \on
        operation caches_disable, \off
        operation caches_clean, \flush
.endm

@ The order decides, so single parts come before their families. The last row matches anything.
        .global processor_cache_table
processor_cache_table:
        @         id          mask        on         off        flush
        processor 0x41000000, 0xff00f000, none,      none,      none            @ before ARM7
        processor 0x41007000, 0xfff8fe00, none,      none,      none            @ ARM70x, ARM71x
        processor 0x41807200, 0xffffff00, armv4_mmu, armv4_mmu, none            @ ARM720T
        processor 0x41007400, 0xff00ff00, armv3_mpu, armv3_mpu, armv3_mpu       @ ARM74x
        processor 0x41009400, 0xff00ff00, armv4_mpu, armv4_mpu, armv4_mpu       @ ARM94x
        processor 0x41069260, 0xff0ffff0, armv4_mmu, armv4_mmu, armv5tej        @ ARM926EJ-S
        processor 0x00007000, 0x0000f000, none,      none,      none            @ other ARM7
        processor 0x4401a100, 0xffffffe0, armv4_mmu, armv4_mmu, armv4_mmu       @ SA-110, SA-1100
        processor 0x6901b110, 0xfffffff0, armv4_mmu, armv4_mmu, armv4_mmu       @ SA-1110
        processor 0x56056900, 0xffffff00, armv4_mmu, armv4_mmu, armv4_mmu       @ Marvell 0x69x
        processor 0x56158000, 0xfffff000, armv4_mmu, armv4_mmu, armv5tej        @ Marvell 0x8xx
        processor 0x56050000, 0xff0f0000, armv4_mmu, armv4_mmu, armv5tej        @ other Marvell
        processor 0x66015261, 0xff01fff1, fa526,     armv4_mmu, fa526           @ FA526
        processor 0x00020000, 0x000f0000, armv4_mmu, armv4_mmu, armv4_mmu       @ ARMv4T
        processor 0x00050000, 0x000f0000, armv4_mmu, armv4_mmu, armv4_mmu       @ ARMv5TE
        processor 0x00060000, 0x000f0000, armv4_mmu, armv4_mmu, armv5tej        @ ARMv5TEJ
        processor 0x0007b000, 0x000ff000, armv6,     armv6,     armv6           @ ARM11
        processor 0x000f0000, 0x000f0000, armv7,     armv7,     armv7           @ CPUID scheme
        processor 0x00000000, 0x00000000, none,      none,      none
