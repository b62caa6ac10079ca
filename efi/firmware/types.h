// The basic types of UEFI on a 32-bit machine.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Host tests are 64-bit, so an offset that depends on pointers is checked in the image alone.
#define ASSERT_FIRMWARE_OFFSET(record, member, offset)                                             \
    static_assert(sizeof(void*) != 4 || offsetof(record, member) == (offset))

namespace efi {

// UINTN. Fixed at 32 bits, so that sizes overflow in host tests just as they do in the image.
using uintn = uint32_t;
using physical_address = uint64_t;
using handle = struct opaque_handle*;
using event = struct opaque_event*;
// A member of a firmware table that Korva never calls.
using unused = const void*;

enum class status : uintn {
    success = 0,
    load_error = 0x80000001,
    invalid_parameter = 0x80000002,
    unsupported = 0x80000003,
    buffer_too_small = 0x80000005,
    device_error = 0x80000007,
    out_of_resources = 0x80000009,
    not_found = 0x8000000e,
    timeout = 0x80000012,
};

constexpr bool failed(status result)
{
    return result != status::success;
}

struct guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(guid) == 16);

constexpr uint32_t page_size = 0x1000;

enum class memory_type : uint32_t {
    loader_code = 1,
    loader_data = 2,
    runtime_services_data = 6,
    conventional = 7,
    acpi_reclaim = 9,
};

constexpr uint64_t memory_runtime = uint64_t{1} << 63;

// The firmware's own may be longer: step through a map by the size that it reports.
struct memory_descriptor {
    memory_type type;
    uint32_t padding;
    physical_address physical_start;
    uint64_t virtual_start;
    uint64_t number_of_pages;
    uint64_t attribute;
};
static_assert(sizeof(memory_descriptor) == 40);

struct device_path {
    uint8_t type;
    uint8_t sub_type;
    uint16_t length;
};
static_assert(sizeof(device_path) == 4);

constexpr uint8_t media_device_path = 0x04;
constexpr uint8_t media_vendor_dp = 0x03;
constexpr device_path end_of_device_path = {0x7f, 0xff, sizeof(device_path)};

} // namespace efi
