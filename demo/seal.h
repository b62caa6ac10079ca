// The demo checks its own bytes against a length and an FNV-1a hash that follow its first
// instruction. Anything may be appended to it before it is sealed.
#pragma once

#define SEAL_LENGTH 4
#define SEAL_HASH 8
#define SEAL_END 12
#define SEAL_HASH_BASIS 0x811c9dc5
#define SEAL_HASH_PRIME 0x01000193

#ifndef __ASSEMBLER__

#include <stdint.h>
#include <string.h>

#include <span>

inline void seal(std::span<uint8_t> demo)
{
    const auto length = static_cast<uint32_t>(demo.size());
    uint32_t hash = SEAL_HASH_BASIS;
    for (const uint8_t byte : demo.subspan(SEAL_END))
        hash = (hash ^ byte) * SEAL_HASH_PRIME;
    memcpy(&demo[SEAL_LENGTH], &length, sizeof length);
    memcpy(&demo[SEAL_HASH], &hash, sizeof hash);
}

#endif
