// Every GUID that Korva uses.
#pragma once

#include "efi/firmware/types.h"

namespace efi {

// From the usual text form, at compile time.
consteval guid make_guid(const char (&text)[37])
{
    const auto number = [&text](int start, int digits) {
        uint32_t value = 0;
        for (int i = start; i < start + digits; ++i)
            value = value * 16 + static_cast<uint32_t>(text[i] - (text[i] >= 'a' ? 'a' - 10 : '0'));
        return value;
    };
    guid id = {number(0, 8), uint16_t(number(9, 4)), uint16_t(number(14, 4)), {}};
    for (int i = 0; i < 8; ++i)
        id.data4[i] = uint8_t(number((i < 2 ? 19 : 20) + 2 * i, 2));
    return id;
}

} // namespace efi

#define DEFINE_GUID(name, text) constexpr efi::guid name = efi::make_guid(text)

// Protocols
DEFINE_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID, "5b1b31a1-9562-11d2-8e3f-00a0c969723b");
DEFINE_GUID(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "9042a9de-23dc-4a38-96fb-7aded080516a");
DEFINE_GUID(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964e5b22-6459-11d2-8e39-00a0c969723b");
DEFINE_GUID(EFI_LOAD_FILE2_PROTOCOL_GUID, "4006c0c1-fcb3-403e-996d-4a6c8724e06d");
DEFINE_GUID(EFI_RNG_PROTOCOL_GUID, "3152bca5-eade-433d-862e-c01cdc291f44");
DEFINE_GUID(EFI_TCG2_PROTOCOL_GUID, "607f766c-7455-42be-930b-e4d76db2720f");
DEFINE_GUID(EFI_PCI_IO_PROTOCOL_GUID, "4cf5b200-68b8-4ca5-9eec-b23e3f50029a");
DEFINE_GUID(CONSOLE_OUT_DEVICE_GUID, "d3b36f2c-d551-11d4-9a46-0090273fc14d");

// The firmware's configuration tables
DEFINE_GUID(EFI_DTB_TABLE_GUID, "b1b621d5-f19c-41a5-830b-d9152c69aae0");
DEFINE_GUID(EFI_PROPERTIES_TABLE_GUID, "880aaca3-4adc-4a04-9079-b747340825e5");
DEFINE_GUID(EFI_RT_PROPERTIES_TABLE_GUID, "eb66918a-7eef-402a-842e-931d21c38ae9");
DEFINE_GUID(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "1e2ed096-30e2-4254-bd89-863bbef82325");

// The configuration tables that Korva installs
DEFINE_GUID(CPU_STATE_TABLE_GUID, "ef79e4aa-3c3d-4989-b902-07a943e550d2");
DEFINE_GUID(SCREEN_INFO_TABLE_GUID, "e03fc20a-85dc-406e-b90e-4ab502371d95");
DEFINE_GUID(RANDOM_SEED_TABLE_GUID, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");
DEFINE_GUID(TPM_EVENT_LOG_TABLE_GUID, "b7799cb0-eca2-4943-9667-1fae07b747fa");
DEFINE_GUID(MEMORY_RESERVATION_TABLE_GUID, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2");

// Vendors of variables
DEFINE_GUID(EFI_GLOBAL_VARIABLE, "8be4df61-93ca-11d2-aa0d-00e098032b8c");
DEFINE_GUID(MOK_VARIABLE_GUID, "605dab50-e046-4300-abb6-3dd810dd8b23");

// Others
DEFINE_GUID(EFI_FILE_INFO_ID, "09576e92-6d3f-11d2-8e39-00a0c969723b");
DEFINE_GUID(EFI_RNG_ALGORITHM_RAW, "e43176d7-b6e8-4827-b784-7ffdc4b68561");
DEFINE_GUID(KORVA_EFI_INITRD_MEDIA_GUID, "5568e427-68fc-4f3d-ac74-ca555231cc68");
