// Finds the start of RAM on the boot-loader path.
#pragma once

#include <stdint.h>

// The guess, unless the tree's memory nodes show that it is not RAM: then their lowest base,
// rounded up to 2 MiB. The tree may be null or boot data of another kind.
extern "C" uint32_t dt_memory_start(uint32_t guess, const void* tree);
