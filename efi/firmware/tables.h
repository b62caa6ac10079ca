// The system table, the service tables, and the configuration tables that Korva reads.
#pragma once

#include "efi/firmware/protocols.h"
#include "efi/firmware/types.h"

namespace efi {

struct table_header {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};
static_assert(sizeof(table_header) == 24);

enum class allocate_type : uint32_t { max_address = 1, address = 2 };
enum class search_type : uint32_t { by_protocol = 2 };
enum class event_type : uint32_t { timer = 0x80000000 };
enum class timer_delay : uint32_t { relative = 2 };

struct boot_services {
    table_header header;
    unused raise_tpl, restore_tpl;

    status (*allocate_pages)(allocate_type, memory_type, uintn pages, physical_address* address);
    status (*free_pages)(physical_address, uintn pages);
    status (*get_memory_map)(uintn* size, void* map, uintn* key, uintn* descriptor_size,
                             uint32_t* descriptor_version);
    status (*allocate_pool)(memory_type, uintn size, void** buffer);
    status (*free_pool)(void* buffer);

    status (*create_event)(event_type, uintn notify_level, void (*notify)(event, void*),
                           void* context, event* created);
    status (*set_timer)(event, timer_delay, uint64_t hundreds_of_nanoseconds);
    status (*wait_for_event)(uintn count, const event* events, uintn* index);
    unused signal_event;
    status (*close_event)(event);
    unused check_event;

    unused install_protocol_interface, reinstall_protocol_interface, uninstall_protocol_interface;
    status (*handle_protocol)(handle, const guid* protocol, void** interface);
    unused reserved, register_protocol_notify;
    status (*locate_handle)(search_type, const guid* protocol, void* key, uintn* size,
                            handle* handles);
    status (*locate_device_path)(const guid* protocol, const device_path** path, handle* device);
    status (*install_configuration_table)(const guid* id, void* table);

    unused load_image, start_image, exit, unload_image;
    status (*exit_boot_services)(handle image, uintn map_key);

    unused get_next_monotonic_count;
    status (*stall)(uintn microseconds);
    unused set_watchdog_timer, connect_controller;
    status (*disconnect_controller)(handle controller, handle driver, handle child);

    unused open_protocol, close_protocol, open_protocol_information;
    unused protocols_per_handle, locate_handle_buffer;
    status (*locate_protocol)(const guid* protocol, void* registration, void** interface);
};
ASSERT_FIRMWARE_OFFSET(boot_services, allocate_pages, 0x20);
ASSERT_FIRMWARE_OFFSET(boot_services, handle_protocol, 0x58);
ASSERT_FIRMWARE_OFFSET(boot_services, exit_boot_services, 0x80);
ASSERT_FIRMWARE_OFFSET(boot_services, locate_protocol, 0xac);

constexpr uint32_t variable_non_volatile = 1;

struct runtime_services {
    table_header header;
    unused get_time, set_time, get_wakeup_time, set_wakeup_time;
    status (*set_virtual_address_map)(uintn size, uintn descriptor_size,
                                      uint32_t descriptor_version, void* map);
    unused convert_pointer;
    status (*get_variable)(const char16_t* name, const guid* vendor, uint32_t* attributes,
                           uintn* size, void* data);
};
ASSERT_FIRMWARE_OFFSET(runtime_services, get_variable, 0x30);

struct configuration_table {
    guid vendor_guid;
    void* vendor_table;
};
ASSERT_FIRMWARE_OFFSET(configuration_table, vendor_table, 16);

constexpr uint64_t system_table_signature = 0x5453595320494249; // "IBI SYST"

struct system_table {
    table_header header;
    const char16_t* firmware_vendor;
    uint32_t firmware_revision;
    handle console_in_handle;
    simple_text_input* console_in;
    handle console_out_handle;
    simple_text_output* console_out;
    handle standard_error_handle;
    simple_text_output* standard_error;
    runtime_services* runtime;
    boot_services* boot;
    uintn configuration_table_count;
    configuration_table* configuration_tables;
};
ASSERT_FIRMWARE_OFFSET(system_table, console_out, 0x2c);
ASSERT_FIRMWARE_OFFSET(system_table, configuration_table_count, 0x40);
ASSERT_FIRMWARE_OFFSET(system_table, configuration_tables, 0x44);

// Runtime code and data lie in separate regions, which must keep their distances.
constexpr uint64_t runtime_data_is_non_executable = 1;

struct properties_table {
    uint32_t version;
    uint32_t length;
    uint64_t memory_protection_attribute;
};
static_assert(sizeof(properties_table) == 16);

constexpr uint32_t supports_set_virtual_address_map = 0x80;

struct rt_properties_table {
    uint16_t version;
    uint16_t length;
    uint32_t runtime_services_supported;
};
static_assert(sizeof(rt_properties_table) == 8);

} // namespace efi
