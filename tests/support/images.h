// Payloads, and images made of them by the real packer.
#pragma once

#include "tests/support/system.h"

// The instruction on which a halted processor stands.
constexpr uint32_t branch_to_itself = 0xeafffffe;

// One of tests/programs.
blob test_program(const std::string& name);

// Repeatable bytes that pack as code does: literals, matches of every kind, and BL instructions.
blob code_like_bytes(size_t size, uint32_t seed = 1);
blob random_bytes(size_t size, uint32_t seed = 1);

// The demo, filled up to the given size if that is larger than its own.
blob demo_payload(size_t size = 0);

blob pack(const blob& payload, uint32_t bss_size = 0);
blob demo_image();

// The offset of a symbol that lies before the payload, and so is the same in every image.
uint32_t symbol(const std::string& name);

uint32_t word_at(std::span<const uint8_t> memory, size_t offset);
// The offset of the unpacked-size word, as the extension table gives it.
uint32_t size_word_of(const blob& image);
std::span<const uint8_t> stream_of(const blob& image);

// Offsets past the end of the file.
uint32_t bss_end_of(const blob& image);
uint32_t heap_end_of(const blob& image);
