// Sizes and offsets that C++, assembly and the linker script must agree on. They are macros so
// that all three can read them.
#pragma once

#define PAYLOAD_LOAD_OFFSET 0x8000 // above the start of RAM
#define STARTUP_STACK_SIZE 0x1000
#define UNPACK_HEAP_SIZE 0x10000
#define TRANSLATION_TABLE_SIZE 0x4000

// A payload expects the start of RAM on such a boundary.
#define KERNEL_BASE_ALIGNMENT 0x200000

// The memory that a UEFI start keeps for the payload, counted from the kernel base.
#define KERNEL_REGION_OFFSET 0x3000
#define KERNEL_REGION_SIZE 0x2000000
#define PAYLOAD_ROOM (KERNEL_REGION_OFFSET + KERNEL_REGION_SIZE - PAYLOAD_LOAD_OFFSET)

// A moved image starts this far above the payload's end, rounded down to MOVE_ALIGNMENT.
#define MOVE_GAP 0x900
#define MOVE_ALIGNMENT 0x100
#define MOVE_BLOCK_SIZE 32

#define PE_SECTION_ALIGNMENT 0x1000
#define PE_FILE_ALIGNMENT 0x200
