// The protocols that Korva uses, each declared as far as its last member of interest.
#pragma once

#include "efi/firmware/types.h"

namespace efi {

struct input_key {
    uint16_t scan_code;
    char16_t character;
};

struct simple_text_input {
    unused reset;
    status (*read_key_stroke)(simple_text_input*, input_key* key);
    event wait_for_key;
};

struct simple_text_output {
    unused reset;
    status (*output_string)(simple_text_output*, const char16_t* text);
};

struct loaded_image {
    uint32_t revision;
    handle parent_handle;
    unused system_table;
    handle device_handle;
    unused file_path, reserved;
    uint32_t load_options_size;
    const char16_t* load_options;
};
ASSERT_FIRMWARE_OFFSET(loaded_image, load_options, 0x1c);

constexpr uint64_t file_mode_read = 1;

struct file {
    uint64_t revision;
    status (*open)(file*, file** opened, const char16_t* path, uint64_t mode, uint64_t attributes);
    status (*close)(file*);
    unused remove;
    status (*read)(file*, uintn* size, void* buffer);
    unused write, get_position, set_position;
    status (*get_info)(file*, const guid* type, uintn* size, void* buffer);
};
ASSERT_FIRMWARE_OFFSET(file, get_info, 0x24);

// The file's name follows.
struct file_info {
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    uint8_t times[3][16];
    uint64_t attribute;
};
static_assert(sizeof(file_info) == 80);

struct simple_file_system {
    uint64_t revision;
    status (*open_volume)(simple_file_system*, file** root);
};

struct load_file2 {
    status (*load_file)(load_file2*, const device_path* path, bool boot_policy, uintn* size,
                        void* buffer);
};

struct rng {
    unused get_info;
    status (*get_rng)(rng*, const guid* algorithm, uintn size, uint8_t* bytes);
};

enum class event_log_format : uint32_t { tcg_1_2 = 1, tcg_2 = 2 };

struct tcg2 {
    unused get_capability;
    status (*get_event_log)(tcg2*, event_log_format, physical_address* location,
                            physical_address* last_entry, uint8_t* truncated);
};

enum class pci_width : uint32_t { uint16 = 1 };

struct pci_io {
    unused poll_memory, poll_io, memory_read, memory_write, io_read, io_write;
    status (*config_read)(pci_io*, pci_width, uint32_t offset, uintn count, void* buffer);
    status (*config_write)(pci_io*, pci_width, uint32_t offset, uintn count, void* buffer);
    unused copy_memory, map, unmap, allocate_buffer, free_buffer, flush;
    status (*get_location)(pci_io*, uintn* segment, uintn* bus, uintn* device, uintn* function);
};
ASSERT_FIRMWARE_OFFSET(pci_io, get_location, 0x38);

enum class pixel_format : uint32_t { rgb = 0, bgr = 1, bit_mask = 2, blt_only = 3 };

struct pixel_masks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t reserved;
};

struct graphics_mode_info {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    pixel_format format;
    pixel_masks masks;
    uint32_t pixels_per_scan_line;
};
static_assert(sizeof(graphics_mode_info) == 36);

struct graphics_state {
    uint32_t max_mode;
    uint32_t mode;
    const graphics_mode_info* info;
    uintn size_of_info;
    physical_address frame_buffer_base;
};
ASSERT_FIRMWARE_OFFSET(graphics_state, frame_buffer_base, 0x10);

struct graphics_output {
    status (*query_mode)(graphics_output*, uint32_t mode, uintn* size, graphics_mode_info** info);
    status (*set_mode)(graphics_output*, uint32_t mode);
    unused blt;
    const graphics_state* state;
};

} // namespace efi
