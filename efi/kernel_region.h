// Where the payload goes after a UEFI start.
#pragma once

#include "efi/firmware/types.h"

// Keeps 32 MiB low in memory for the payload and the translation table below it. On failure
// nothing is written or held.
[[nodiscard]] efi::status reserve_kernel_region(uint32_t* payload_address, uint32_t* reserve_addr,
                                                uint32_t* reserve_size);
