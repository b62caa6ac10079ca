// The CRC-32 of the .xz format. Its table is computed at run time to keep it out of the file.
#pragma once

#include <stdint.h>

#include <array>
#include <span>

using crc32_lookup = std::array<uint32_t, 256>;
extern crc32_lookup crc32_table;

void build_crc32_table(crc32_lookup& table);

// Extends a CRC, 0 at first, over more bytes. crc32_table must have been built.
uint32_t xz_crc32_update(uint32_t crc, std::span<const uint8_t> bytes);
