// The virtual addresses at which the payload will find the firmware's runtime regions.
#pragma once

#include "efi/memory.h"

#include <span>

constexpr uint64_t runtime_virtual_base = 0x20000000;

// Gives each runtime region its physical address instead.
extern bool identity_runtime_mapping;

// Lets the firmware's two property tables decide on identity_runtime_mapping and opt_novamap.
void read_runtime_properties();

// Sets the virtual address of each runtime descriptor and, unless opt_novamap is set, copies it
// into the runtime map. False if they do not all fit there. Makes no firmware call.
[[nodiscard]] bool build_runtime_virtual_map(const memory_map& final_map,
                                             std::span<uint8_t> runtime_map, uint32_t* count);

// Tells the firmware. If it refuses, the final map shows the payload that with addresses of 0.
void set_runtime_virtual_map(const memory_map_request& final_map, uint8_t* runtime_map,
                             uint32_t count);
