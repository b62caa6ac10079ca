// What the stub leaves for the payload: its configuration tables, all little-endian, and the
// names of its properties under /chosen. docs/payload.md describes them for a payload's author.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr char initrd_start_property[] = "korva,initrd-start";
constexpr char initrd_end_property[] = "korva,initrd-end";
constexpr char system_table_property[] = "korva,uefi-system-table";
constexpr char map_start_property[] = "korva,uefi-mmap-start";
constexpr char map_size_property[] = "korva,uefi-mmap-size";
constexpr char descriptor_size_property[] = "korva,uefi-mmap-desc-size";
constexpr char descriptor_version_property[] = "korva,uefi-mmap-desc-ver";

// The control register is HSCTLR in HYP mode, otherwise SCTLR.
struct cpu_state_record {
    uint32_t cpsr_entry;
    uint32_t sctlr_entry;
    uint32_t cpsr_exit;
    uint32_t sctlr_exit;
};
static_assert(sizeof(cpu_state_record) == 16);

// The empty head of a list that the payload may extend.
struct memory_reservation_record {
    uint32_t size;
    uint32_t count;
    uint64_t next;
};
static_assert(sizeof(memory_reservation_record) == 16);

// The seed follows.
struct random_seed_record {
    uint32_t size;
};
static_assert(sizeof(random_seed_record) == 4);

// The log begins directly behind log_format, in what would be padding.
struct tpm_event_log_record {
    uint32_t size;
    uint32_t final_events_size;
    uint8_t log_format;
};
constexpr size_t tpm_event_log_offset = offsetof(tpm_event_log_record, log_format) + 1;
static_assert(sizeof(tpm_event_log_record) == 12 && tpm_event_log_offset == 9);

struct colour_field {
    uint8_t size;
    uint8_t position;
};

constexpr uint8_t display_type_uefi = 0x70;
constexpr uint32_t screen_capability_always = 1 << 0;
constexpr uint32_t screen_capability_64_bit_base = 1 << 1;

struct [[gnu::packed]] alignas(4) screen_info_record {
    uint8_t zero_00[0x0f];
    uint8_t display_type;
    uint8_t zero_10[2];
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint32_t frame_buffer_base_low;
    uint32_t frame_buffer_size;
    uint8_t zero_20[4];
    uint16_t line_length;
    colour_field red;
    colour_field green;
    colour_field blue;
    colour_field reserved;
    uint8_t zero_2e[4];
    uint16_t always_one;
    uint8_t zero_34[2];
    uint32_t capabilities;
    uint32_t frame_buffer_base_high;
    uint8_t zero_3e[2];
};
static_assert(sizeof(screen_info_record) == 64);
static_assert(offsetof(screen_info_record, width) == 0x12);
static_assert(offsetof(screen_info_record, line_length) == 0x24);
static_assert(offsetof(screen_info_record, capabilities) == 0x36);
