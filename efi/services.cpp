// The system table and its list of configuration tables.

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
