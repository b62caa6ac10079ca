// Entropy for a payload that has no source of its own yet.
#pragma once

#include "efi/firmware/types.h"

// Installs fresh bytes from the firmware, followed by an earlier boot stage's seed. On failure
// that earlier seed stays installed as it is.
efi::status install_random_seed_table();
