// The device tree from which the payload learns all that the stub gathered.
#pragma once

#include "efi/memory.h"

// The firmware's tree and its size, or null if it has none with a valid header.
[[nodiscard]] const void* get_firmware_device_tree(uint32_t* size);

struct device_tree_contents {
    uint64_t initrd_address;
    uint64_t initrd_size;     // 0 for none
    const char* command_line; // may be null
    const void* source_tree;  // null to start from an empty tree
    uint32_t source_size;     // 0 if not known
};

// Allocates the buffer and builds the packed tree in it, with placeholders for the memory map.
// Says why if it fails.
[[nodiscard]] bool build_device_tree(page_block& buffer, const device_tree_contents& contents);

// Overwrites the placeholders. Nothing moves and the firmware is not called, so the map stays
// valid.
[[nodiscard]] bool set_memory_map_properties(void* tree, const memory_map_request& final_map);
