// Alignment, and numbers that are stored as bytes.
#pragma once

#include <stdint.h>

#include <type_traits>

// An aligned word of memory whose bytes may belong to any type.
using memory_word [[gnu::may_alias]] = uint32_t;

// The alignment is a power of two.
template <typename T>
constexpr T align_down(T value, std::type_identity_t<T> alignment)
{
    return value & ~(alignment - 1);
}

template <typename T>
constexpr T align_up(T value, std::type_identity_t<T> alignment)
{
    return align_down<T>(value + alignment - 1, alignment);
}

inline bool is_aligned(const void* address, uintptr_t alignment)
{
    return (reinterpret_cast<uintptr_t>(address) & (alignment - 1)) == 0;
}

// Byte by byte, so these work at any address.
constexpr uint32_t load_le16(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
}

constexpr uint32_t load_le32(const uint8_t* bytes)
{
    return load_le16(bytes) | load_le16(bytes + 2) << 16;
}

template <typename T>
T* pointer_at(uint64_t address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uintptr_t address_of(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}
