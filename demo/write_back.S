@ What a payload must do after a UEFI start, before it touches memory that Korva has not cleaned.

#include "runtime/assembly.inc"

        .text

@ Cleans and invalidates [r0, r1). By address, which works with the cache off and, unlike a walk
@ over sets and ways, reaches every cache on the way to memory. ARMv7.
routine write_back
next    .req    r0
left    .req    r1
line    .req    r2

        armv7_line_size line, r3
        sub     r3, line, #1
        bic     next, next, r3
        subs    left, r1, next
        ret     eq
1:      cp15_write next, CLEAN_INVALIDATE_DCACHE_LINE
        add     next, next, line
        subs    left, left, line
        bhi     1b
        armv7_dsb
        ret
end_routine write_back
