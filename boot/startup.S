@ From a boot loader's jump to the unpacked payload. A UEFI start joins at startup_unpack_and_enter.

#include "boot/startup.inc"

#define angel_SWIreason_EnterSVC 0x17           /* a semihosting request, by its published name */
#define RAM_START_GUESS_MASK 0xf8000000

@ How far above the zero-initialised data a payload address still counts as near the image.
#define CACHE_DECISION_HEADROOM (TRANSLATION_TABLE_SIZE + 0x100000 - 8)

        .section .boot.startup, "ax"

@ In: r1 = machine type, r2 = device tree; MMU and data cache off; no stack. Never returns.
routine startup
        mrs     kept, cpsr
        bl      hypervisor_stub_install
        mov     machine_type, r1
        mov     device_tree, r2

        @ A debug host knows the call by its whole instruction word, so it cannot be conditional.
        tst     kept, #PSR_PRIVILEGED_MASK
        bne     .Lprivileged
        mov     r0, #angel_SWIreason_EnterSVC
        svc     SEMIHOSTING_CALL

.Lprivileged:
        mrs     r0, cpsr
        test_hyp_mode r0, r1
        beq     1f
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #MODE_SVC | PSR_I | PSR_F
        msr     cpsr_c, r0
        b       2f
1:      leave_hyp_mode
2:      msr     spsr_cxsf, kept

        bl      libfdt_bind_stack_guard
        adr     r0, .
        and     r0, r0, #RAM_START_GUESS_MASK
        address_of sp, stack_top
        mov     r1, device_tree
        bl      dt_memory_start
        add     payload_address, r0, #PAYLOAD_LOAD_OFFSET

        @ The translation table goes just below the payload. If that could be on top of this
        @ image, the caches have to wait until the image has moved.
startup_cache_decision:
        adr     r0, startup_cache_decision
        address_of r1, bss_end + CACHE_DECISION_HEADROOM
        cmp     r0, payload_address
        cmplo   payload_address, r1
        orrlo   payload_address, payload_address, #CACHES_PENDING
        blhs    caches_enable
end_routine startup

@ Goes on if the image is clear of the payload; if not, moves it and starts over in the copy.
routine startup_restart
        address_of sp, stack_top
        bl      read_unpacked_size
        add     r0, payload_address, r0

        add     r1, sp, #UNPACK_HEAP_SIZE + TRANSLATION_TABLE_SIZE
        cmp     payload_address, r1
        bhs     startup_unpack_and_enter
        adr     r1, startup_unpack_and_enter
        cmp     r0, r1
        bls     startup_unpack_and_enter

delta   .req    kept
source  .req    r8
from    .req    r9
to      .req    r10

        add     r0, r0, #MOVE_GAP
        bic     r0, r0, #MOVE_ALIGNMENT - 1
        adr     source, startup_restart
        bic     source, source, #MOVE_BLOCK_SIZE - 1
        sub     delta, r0, source

        @ The stub's old place is about to be overwritten.
        mrs     r0, spsr
        test_hyp_mode r0, r0
        bne     1f
        address_of r0, hypervisor_stub_vectors
        add     r0, r0, delta
        bl      hypervisor_set_vectors

        @ From the top down, because the copy lies higher and may overlap the original. A block
        @ takes eight registers, so delta lends its own.
1:      address_of from, data_end + MOVE_BLOCK_SIZE - 1
        bic     from, from, #MOVE_BLOCK_SIZE - 1
        add     to, from, delta
2:      ldmdb   from!, {r0-r3, r7, r11, ip, lr}
        stmdb   to!, {r0-r3, r7, r11, ip, lr}
        cmp     from, source
        bhi     2b
        sub     delta, to, from

        mov     r0, to
        add     r1, sp, delta
        bl      caches_clean_range
        adr     r0, startup_restart
        add     pc, r0, delta
end_routine startup_restart

@ Where both ways in meet. In: the carried values and sp. Never returns.
routine startup_unpack_and_enter
bss     .req    r1
bss_top .req    r2
entry   .req    r3
entries_end .req ip

        adr     r8, startup_link_record
        ldmia   r8, {r0, bss, bss_top, entry, entries_end}
        subs    delta, r8, r0
        beq     2f
        add     bss, bss, delta
        add     bss_top, bss_top, delta
        add     entry, entry, delta
        add     entries_end, entries_end, delta
1:      ldr     r0, [entry]
        add     r0, r0, delta
        str     r0, [entry], #4
        cmp     entry, entries_end
        blo     1b

2:      mov     r0, #0
3:      cmp     bss, bss_top
        strlo   r0, [bss], #4
        blo     3b

        tst     payload_address, #CACHES_PENDING
        bic     payload_address, payload_address, #CACHES_PENDING
        blne    caches_enable

        mov     r0, payload_address
        mov     r1, sp
        add     r2, sp, #UNPACK_HEAP_SIZE
        mov     r3, machine_type
        bl      unpack_payload

        @ A dirty line of ours could be written back at any time, into what is by then the
        @ payload's memory.
        address_of r0, data_start
        add     r1, sp, #UNPACK_HEAP_SIZE
        bl      caches_clean_range

        bl      read_unpacked_size
        add     r1, payload_address, r0
        mov     r0, payload_address
        bl      caches_clean_range
        b       hand_over
end_routine startup_unpack_and_enter

@ Out: r0. Changes r1 and r2. Byte by byte: the word follows the stream and is not aligned.
routine read_unpacked_size
        address_of r1, unpacked_size_word
        ldrb    r0, [r1]
        .irp    byte, 1, 2, 3
        ldrb    r2, [r1, #\byte]
        orr     r0, r0, r2, lsl #8 * \byte
        .endr
        ret
end_routine read_unpacked_size

@ Link-time addresses. The first, against the record's own place, gives the load delta.
        .global startup_link_record
startup_link_record:
        .word   startup_link_record
        .word   bss_start, bss_end
        .word   global_address_table, global_address_table_end
        .size   startup_link_record, . - startup_link_record
