// The C library's memory routines. None makes an unaligned access: with the MMU off that faults,
// and on ARMv4 it gives wrong data.

#include "runtime/bytes.h"

#include <string.h>

namespace {

// Upwards, so the destination may also overlap the source from below.
void copy_upwards(uint8_t* to, const uint8_t* from, size_t size)
{
    // An empty copy has from equal to end at once, so none of the loops below touches memory.
    const uint8_t* const end = from + size;
    // Word copies need both pointers aligned at the same moment, which takes equal low two bits.
    // 0x1003 and 0x2007 both become aligned after one byte; 0x1003 and 0x2006 never agree, so the
    // last loop copies everything.
    if ((address_of(to) ^ address_of(from)) % sizeof(memory_word) == 0) {
        while (from != end && !is_aligned(from, sizeof(memory_word)))
            *to++ = *from++;
        // The count rounds down: of 11 bytes left, two words go here and three bytes in the loop
        // below.
        for (size_t words = static_cast<size_t>(end - from) / sizeof(memory_word); words; --words) {
            *reinterpret_cast<memory_word*>(to) = *reinterpret_cast<const memory_word*>(from);
            to += sizeof(memory_word);
            from += sizeof(memory_word);
        }
    }
    while (from != end)
        *to++ = *from++;
}

} // namespace

void* memcpy(void* destination, const void* source, size_t size)
{
    copy_upwards(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), size);
    return destination;
}

void* memmove(void* destination, const void* source, size_t size)
{
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    // The difference wraps when the destination lies below the source, so just a destination
    // inside the source range fails this test. With 8 bytes from 0x1000, 0x1004 gives 4 and is
    // copied downwards, while 0xffc gives 0xfffffffc and goes upwards.
    if (address_of(to) - address_of(from) >= size) {
        copy_upwards(to, from, size);
    } else {
        // From the last byte down, so that each overlapping source byte is read before it is
        // overwritten.
        while (size-- != 0)
            to[size] = from[size];
    }
    return destination;
}

void* memset(void* destination, int value, size_t size)
{
    auto* to = static_cast<uint8_t*>(destination);
    while (size-- != 0)
        *to++ = static_cast<uint8_t>(value);
    return destination;
}

int memcmp(const void* left, const void* right, size_t size)
{
    const auto* a = static_cast<const uint8_t*>(left);
    const auto* b = static_cast<const uint8_t*>(right);
    for (size_t i = 0; i < size; ++i) {
        // The bytes are unsigned, so 0x80 ranks above 0x7f.
        if (a[i] != b[i])
            return a[i] - b[i];
    }
    return 0;
}

void* memchr(const void* memory, int value, size_t size)
{
    for (const auto* byte = static_cast<const uint8_t*>(memory); size-- != 0; ++byte) {
        // The value is cut to a byte, so -1 finds 0xff.
        if (*byte == static_cast<uint8_t>(value))
            return const_cast<uint8_t*>(byte);
    }
    return nullptr;
}
