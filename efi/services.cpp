// The system table, and the services that many steps use. GCC takes a call through the tables for
// cheaper than it is, so the most used are kept out of line to save space.

#include "efi/services.h"

#include <string.h>

efi::system_table* system_table = nullptr;

void* find_config_table(const efi::guid& id)
{
    const std::span tables(system_table->configuration_tables,
                           system_table->configuration_table_count);
    for (const efi::configuration_table& table : tables) {
        if (memcmp(&table.vendor_guid, &id, sizeof id) == 0)
            return table.vendor_table;
    }
    return nullptr;
}

[[gnu::noinline]] efi::status install_config_table(const efi::guid& id, void* table)
{
    return boot_services().install_configuration_table(&id, table);
}

[[gnu::noinline]] efi::status allocate_pool(efi::memory_type type, efi::uintn size, void** memory)
{
    return boot_services().allocate_pool(type, size, memory);
}

[[gnu::noinline]] void free_pool(void* memory)
{
    boot_services().free_pool(memory);
}

[[gnu::noinline]] efi::status handle_protocol(efi::handle handle, const efi::guid& protocol,
                                              void** interface)
{
    return boot_services().handle_protocol(handle, &protocol, interface);
}

efi::status locate_protocol(const efi::guid& protocol, void** interface)
{
    return boot_services().locate_protocol(&protocol, nullptr, interface);
}

efi::status locate_handles(const efi::guid& protocol, efi::uintn& size, efi::handle* handles)
{
    return boot_services().locate_handle(efi::search_type::by_protocol, &protocol, nullptr, &size,
                                         handles);
}
