// Three variables of one byte each decide it.

#include "efi/secure_boot.h"

#include "efi/console.h"
#include "efi/services.h"

namespace {

efi::status read_variable(const char16_t* name, const efi::guid& vendor, uint8_t& value,
                          uint32_t* attributes = nullptr)
{
    efi::uintn size = sizeof value;
    return system_table->runtime->get_variable(name, &vendor, attributes, &size, &value);
}

// An earlier boot stage says so in a volatile variable. A non-volatile one could have been left
// by any operating system, and does not count.
bool owner_turned_validation_off()
{
    uint8_t state = 0;
    uint32_t attributes = 0;
    return !failed(read_variable(u"MokSBStateRT", MOK_VARIABLE_GUID, state, &attributes)) &&
           !(attributes & efi::variable_non_volatile) && state == 1;
}

} // namespace

secure_boot_mode get_secure_boot_mode()
{
    uint8_t secure_boot = 0;
    const efi::status status = read_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, secure_boot);
    if (status == efi::status::not_found)
        return secure_boot_mode::disabled;
    if (failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_mode::unknown;
    }

    uint8_t setup_mode = 0;
    read_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, setup_mode);
    if (secure_boot == 0 || setup_mode == 1 || owner_turned_validation_off())
        return secure_boot_mode::disabled;

    stub_log(LEVEL_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_mode::enabled;
}
