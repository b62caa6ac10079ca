// The whole payload passes through here, so the bulk of it is read a word at a time.

#include "boot/xz/crc32.h"

#include "runtime/bytes.h"

#include <stddef.h>

#include <bit>

crc32_lookup crc32_table;

namespace {

constexpr uint32_t reflected_polynomial = 0xedb88320;
constexpr size_t words_per_round = 4;

uint32_t shift_out_byte(uint32_t crc)
{
    return crc32_table[crc & 0xff] ^ crc >> 8;
}

uint32_t shift_out_word(uint32_t crc)
{
    return shift_out_byte(shift_out_byte(shift_out_byte(shift_out_byte(crc))));
}

} // namespace

void build_crc32_table(crc32_lookup& table)
{
    for (uint32_t byte = 0; byte < table.size(); ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (crc & 1 ? reflected_polynomial : 0);
        table[byte] = crc;
    }
}

uint32_t xz_crc32_update(uint32_t crc, std::span<const uint8_t> bytes)
{
    static_assert(std::endian::native == std::endian::little);
    constexpr ptrdiff_t round_size = words_per_round * sizeof(memory_word);

    crc = ~crc;
    const uint8_t* next = bytes.data();
    for (const uint8_t* const end = next + bytes.size(); next != end;) {
        if (!is_aligned(next, sizeof(memory_word)) || end - next < round_size) {
            crc = shift_out_byte(crc ^ *next++);
            continue;
        }
        for (const uint8_t* const last = end - round_size; next <= last; next += round_size) {
#pragma GCC unroll 4
            for (size_t i = 0; i < words_per_round; ++i)
                crc = shift_out_word(crc ^ reinterpret_cast<const memory_word*>(next)[i]);
        }
    }
    return ~crc;
}
