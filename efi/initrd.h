// The initial RAM disk, which a platform offers through LoadFile2 on an agreed device path.
#pragma once

#include "efi/firmware/types.h"

// The highest address at which the payload can still reach the disk.
uint32_t initrd_limit(uint32_t payload_address);

// Loads it into pages for the caller to free; address and size are 0 if none is on offer.
// On failure nothing is written or held.
[[nodiscard]] efi::status load_initrd_from_media_path(uint32_t* address, uint32_t* size,
                                                      uint32_t limit);
