@ The demo's entry. It takes down what it was handed before it changes anything.

#include "demo/seal.h"
#include "runtime/assembly.inc"

#define STACK_SIZE 0x1000

        .section .start, "ax"

routine demo_start
        b       1f
        .word   0, 0                            @ the seal: the length, and the hash of all below

1:
first   .req    r3
hash    .req    r4
next    .req    r5
end     .req    r6
prime   .req    r7
        adr     first, demo_start
        ldr     end, [first, #SEAL_LENGTH]
        add     end, first, end
        add     next, first, #SEAL_END
        ldr     hash, =SEAL_HASH_BASIS
        ldr     prime, =SEAL_HASH_PRIME
2:      ldrb    ip, [next], #1
        eor     ip, ip, hash
        mul     hash, ip, prime
        cmp     next, end
        blo     2b

        address_of sp, stack_top
        push    {r0-r2, first, hash}            @ a struct arrival
        mov     r0, sp
        sub     sp, sp, #4
        b       demo_main
end_routine demo_start

        .data
        .balign 8
        .space  STACK_SIZE
stack_top:
