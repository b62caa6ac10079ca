// The fake firmware takes its GUIDs from the stub, so it would agree with a wrong one.

#include "efi/firmware/guids.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// From the bytes in memory, where the first three fields are little-endian.
std::string text_of(const efi::guid& id)
{
    // The test compares whole texts, so the bytes are put into printed order first. A first field
    // that prints as 5b1b31a1 lies in memory as a1 31 1b 5b, hence the index order 3, 2, 1, 0,
    // then 5, 4 and 7, 6. The last eight bytes print as they lie.
    const blob bytes = bytes_of(id);
    std::string text;
    // Adding 0x100 keeps a leading zero: byte 0x0b becomes "0x10b", and dropping three characters
    // leaves "0b".
    for (const size_t at :
         std::array<size_t, 16>{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15})
        text += hexadecimal(0x100 + bytes[at]).substr(3);
    // The positions count the dashes already put in, so they must go in from left to right. The 32
    // digits grow to 36 characters.
    for (const size_t at : {8U, 13U, 18U, 23U})
        text.insert(at, "-");
    return text;
}

TEST(guids, are_the_published_ones)
{
    const std::pair<efi::guid, std::string> cases[] = {
        {EFI_LOADED_IMAGE_PROTOCOL_GUID, "5b1b31a1-9562-11d2-8e3f-00a0c969723b"},
        {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "9042a9de-23dc-4a38-96fb-7aded080516a"},
        {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964e5b22-6459-11d2-8e39-00a0c969723b"},
        {EFI_LOAD_FILE2_PROTOCOL_GUID, "4006c0c1-fcb3-403e-996d-4a6c8724e06d"},
        {EFI_RNG_PROTOCOL_GUID, "3152bca5-eade-433d-862e-c01cdc291f44"},
        {EFI_TCG2_PROTOCOL_GUID, "607f766c-7455-42be-930b-e4d76db2720f"},
        {EFI_PCI_IO_PROTOCOL_GUID, "4cf5b200-68b8-4ca5-9eec-b23e3f50029a"},
        {CONSOLE_OUT_DEVICE_GUID, "d3b36f2c-d551-11d4-9a46-0090273fc14d"},
        {EFI_DTB_TABLE_GUID, "b1b621d5-f19c-41a5-830b-d9152c69aae0"},
        {EFI_PROPERTIES_TABLE_GUID, "880aaca3-4adc-4a04-9079-b747340825e5"},
        {EFI_RT_PROPERTIES_TABLE_GUID, "eb66918a-7eef-402a-842e-931d21c38ae9"},
        {EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "1e2ed096-30e2-4254-bd89-863bbef82325"},
        {CPU_STATE_TABLE_GUID, "ef79e4aa-3c3d-4989-b902-07a943e550d2"},
        {SCREEN_INFO_TABLE_GUID, "e03fc20a-85dc-406e-b90e-4ab502371d95"},
        {RANDOM_SEED_TABLE_GUID, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"},
        {TPM_EVENT_LOG_TABLE_GUID, "b7799cb0-eca2-4943-9667-1fae07b747fa"},
        {MEMORY_RESERVATION_TABLE_GUID, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"},
        {EFI_GLOBAL_VARIABLE, "8be4df61-93ca-11d2-aa0d-00e098032b8c"},
        {MOK_VARIABLE_GUID, "605dab50-e046-4300-abb6-3dd810dd8b23"},
        {EFI_FILE_INFO_ID, "09576e92-6d3f-11d2-8e39-00a0c969723b"},
        {EFI_RNG_ALGORITHM_RAW, "e43176d7-b6e8-4827-b784-7ffdc4b68561"},
        {KORVA_EFI_INITRD_MEDIA_GUID, "5568e427-68fc-4f3d-ac74-ca555231cc68"},
    };
    // Each pair is checked with EXPECT, so one run reports every GUID that differs, with both
    // texts.
    for (const auto& [id, text] : cases)
        EXPECT_EQ(text_of(id), text);
}

} // namespace
