// The one call from efi/ into boot/.
#pragma once

#include <stdint.h>

// Unpacks the payload to its address and enters it. Boot services must have been left.
extern "C" [[noreturn]] void uefi_enter_startup(uint32_t payload_address, const void* device_tree,
                                                uint32_t device_tree_size);
