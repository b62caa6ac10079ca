/* Lays the image out and computes every value in its headers. The packer supplies the XZ stream
   as payload.xz and defines payload_size and payload_bss_size. */

#include "image/layout.h"

ENTRY(image_entry)

SECTIONS
{
    .header 0 : { KEEP(*(.header)) }

    /* The start-up's code is in a fixed order; the assertions below say why. */
    .text PE_SECTION_ALIGNMENT : {
        code_start = .;
        *(.boot.startup)
        *(.boot.caches_enable)
        hand_over_start = .;
        *(.boot.cache_dispatch)
        *(.boot.caches_disable)
        *(.boot.caches_clean)
        caches_end = .;
        *(.boot.hand_over)
        *(.boot.uefi_reentry)
        hand_over_end = .;
        *(.boot.hypervisor)
        *(.text .text.*)
    }

    .extension_table : { KEEP(*(.extension_table)) }
    .rodata : { *(.rodata .rodata.*) }

    .payload : {
        payload = .;
        KEEP(*payload.xz(.data))
        unpacked_size_word = .;
        LONG(payload_size)
        payload_input_end = .;
    }

    .data ALIGN(PE_SECTION_ALIGNMENT) : {
        data_start = .;
        KEEP(*(.global_address_table))
        global_address_table_end = .;
        *(.data .data.*)
        . = ALIGN(4);
        got_start = .;
        *(.got)
        got_end = .;
        *(.got.plt)
        . = ALIGN(PE_FILE_ALIGNMENT);
        data_end = .;
    }

    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss .bss.*)
        . = ALIGN(8);
        bss_end = .;
    }

    stack_top = bss_end + STARTUP_STACK_SIZE;
    unpack_heap = stack_top;

    /* The firmware gives us only what the headers declare, so they declare the heap too. */
    pe_image_size = ALIGN(ABSOLUTE(unpack_heap) + UNPACK_HEAP_SIZE, PE_SECTION_ALIGNMENT);
    pe_code_size = ABSOLUTE(data_start) - ABSOLUTE(code_start);
    pe_data_size = pe_image_size - ABSOLUTE(data_start);
    pe_data_file_size = ABSOLUTE(data_end) - ABSOLUTE(data_start);

    .constructors : { KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*)) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment) }
}

ASSERT(SIZEOF(.constructors) == 0, "a static constructor would never run")
ASSERT(got_end - got_start == 4, "only the stack guard of libfdt may have a GOT slot")
ASSERT(SIZEOF(.bss) == 0x410, /* the CRC table and the heap's four variables */
       "only the unpacker runs after the zero-fill: give any other variable an initialiser")
ASSERT(startup == code_start, "the start-up must open the code")
ASSERT(global_address_table == data_start, "the address table must open the initialised data")

/* A move copies from startup_restart on, and the payload may overwrite all that lies below
   startup_unpack_and_enter, so whatever runs after that point must lie above it. */
ASSERT(startup_restart < startup_unpack_and_enter
       && startup_unpack_and_enter < caches_enable
       && startup_unpack_and_enter < setup_identity_page_table
       && startup_unpack_and_enter < startup_link_record
       && startup_unpack_and_enter < hypervisor_stub_vectors
       && startup_unpack_and_enter < unpack_payload,
       "code that is needed after the move is not copied or not kept")

/* The old cache routines clean the copy, so the copy must not reach them. */
ASSERT(caches_end - startup_unpack_and_enter <= MOVE_GAP - MOVE_ALIGNMENT,
       "a moved image could overwrite the cache routines: raise MOVE_GAP")

/* The UEFI re-entry cleans one range, which must hold all that runs once the caches are off. */
ASSERT(hand_over_start <= caches_disable
       && caches_disable < cache_dispatch
       && cache_dispatch < processor_cache_table
       && processor_cache_table < caches_disable_armv7
       && caches_disable_armv7 < caches_clean_armv7
       && caches_clean_armv7 < hand_over
       && hand_over < hypervisor_reentry_vectors
       && hypervisor_reentry_vectors < enter_payload
       && enter_payload < hypervisor_mmu_off_enter_payload
       && hypervisor_mmu_off_enter_payload < uefi_enter_startup
       && uefi_enter_startup < hand_over_end,
       "the hand-over code is not in the range that the UEFI re-entry cleans")

ASSERT(hypervisor_stub_vectors % 32 == 0 && hypervisor_reentry_vectors % 32 == 0
       && MOVE_BLOCK_SIZE % 32 == 0 && MOVE_ALIGNMENT % 32 == 0,
       "the HYP vector tables must be 32-byte aligned, also after a move")
