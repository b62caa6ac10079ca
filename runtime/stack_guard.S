@ What Debian's libfdt needs because it is built with the stack protector.

#include "runtime/assembly.inc"

        .text

@ libfdt finds the guard through a GOT slot, which holds a link-time address, and it runs before
@ anything is relocated. Stores the run-time address there. No stack; changes r0 and r1 alone.
routine libfdt_bind_stack_guard
        adr     r0, .Lslot_distance
        ldr     r1, [r0]
        add     r0, r0, r1
        address_of r1, __stack_chk_guard
        str     r1, [r0]
        ret
.Lslot_distance:
        .word   __stack_chk_guard(GOT_PREL)
end_routine libfdt_bind_stack_guard

routine __stack_chk_fail
        address_of r0, .Llibrary_name
        b       buffer_overflow_halt
end_routine __stack_chk_fail

        .section .rodata
        .balign 4
        .global __stack_chk_guard
@ There is no entropy this early, so the guard is made of the bytes that end a string copy.
__stack_chk_guard:
        .byte   0x00, '\n', '\r', 0xff
.Llibrary_name:
        .asciz  "libfdt"
