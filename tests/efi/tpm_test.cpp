// The copy of the TPM event log.

#include "efi/tpm.h"
#include "runtime/bytes.h"
#include "tests/efi/checked_firmware.h"
#include "tests/support/trees.h"

namespace {

using enum efi::event_log_format;

blob word(uint64_t value)
{
    return little_endian(value, 4);
}

blob old_event(uint32_t type, const blob& data)
{
    return word(0) + word(type) + blob(20) + word(data.size()) + data;
}

// Lists SHA-1 and SHA-256. Its odd size leaves all that follows unaligned.
blob header()
{
    return old_event(3, text_value("Spec ID Event03") + blob(8) + word(2) + word(20 << 16 | 0x4) +
                            word(32 << 16 | 0xb) + blob(1));
}

blob event(uint32_t type, size_t data_size, uint8_t second_algorithm = 0x4)
{
    return word(7) + word(type) + word(2) + blob{0xb, 0} + blob(32, 1) + blob{second_algorithm, 0} +
           blob(20, 2) + word(data_size) + blob(data_size, 3);
}

blob changed(blob original, size_t offset)
{
    original[offset] ^= 1;
    return original;
}

blob final_table(uint64_t count, const blob& events)
{
    return little_endian(1, 8) + little_endian(count, 8) + events;
}

blob record(const blob& log, uint32_t final_size, efi::event_log_format format)
{
    return word(log.size()) + word(final_size) + blob{static_cast<uint8_t>(format)} + log + blob(3);
}

TEST(tpm, copies_the_log_up_to_the_end_of_its_last_event)
{
    const blob two_events = event(1, 3) + event(1, 7);
    const struct {
        const char* name;
        efi::event_log_format format;
        blob earlier;
        blob last;
        bool last_is_copied;
        blob final_events = final_table(0, {});
        uint32_t final_size = 0;
    } cases[] = {
        {"1.2", tcg_1_2, header(), old_event(1, blob(10, 9)), true, final_table(2, two_events)},
        {"TCG2", tcg_2, header() + event(1, 1), event(0, 16), true},
        {"header alone", tcg_2, {}, header(), false},
        {"empty slot", tcg_2, header(), event(0, 0), false},
        {"unknown algorithm", tcg_2, header(), event(1, 1, 0xc), false},
        {"digest count", tcg_2, header(), changed(event(1, 1), 8), false},
        {"header's PCR", tcg_2, changed(header(), 0), event(1, 1), false},
        {"header's type", tcg_2, changed(header(), 4), event(1, 1), false},
        {"header's digest", tcg_2, changed(header(), 27), event(1, 1), false},
        {"header's text", tcg_2, changed(header(), 47), event(1, 1), false,
         final_table(2, two_events)},
        {"two final events", tcg_2, header(), event(1, 0), true, final_table(2, two_events), 154},
        {"one final event", tcg_2, header(), event(1, 0), true, final_table(1, two_events), 75},
        {"2^32 final events", tcg_2, header(), event(1, 0), true, final_table(1ULL << 32, {})},
        {"2^31 final events", tcg_2, header(), event(1, 0), true, final_table(1ULL << 31, {})},
        {"a bad final event", tcg_2, header(), event(1, 0), true,
         final_table(3, event(1, 3) + event(1, 1, 0xc) + event(1, 1)), 75},
    };
    for (auto row : cases) {
        const blob log = row.earlier + row.last;
        checked_firmware firmware;
        firmware.tpm = {{tcg_2, {0, 0}}};
        (*firmware.tpm)[row.format] = {address_of(log.data()),
                                       address_of(&log[row.earlier.size()])};
        firmware.set_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, row.final_events.data());

        install_tpm_event_log_table();
        EXPECT_EQ(firmware.table_contents(TPM_EVENT_LOG_TABLE_GUID),
                  record(row.last_is_copied ? log : row.earlier, row.final_size, row.format))
            << row.name;
    }
}

TEST(tpm, installs_an_empty_log_but_none_of_an_impossible_size)
{
    const blob huge_old = blob(0x1c) + word(0xffffffd4);
    blob huge_new = header() + event(1, 0);
    std::fill(huge_new.end() - 4, huge_new.end(), 0xff);
    const uint64_t old_start = address_of(huge_old.data());
    const uint64_t new_start = address_of(huge_new.data());

    const struct {
        efi::event_log_format format;
        fake_event_log log;
        blob expected;
    } cases[] = {
        {tcg_2, {new_start, 0}, record({}, 0, tcg_2)},
        {tcg_1_2, {old_start + 8, old_start}, {}},
        {tcg_1_2, {old_start, old_start}, {}},
        {tcg_1_2, {old_start, old_start + (1ULL << 32)}, {}},
        {tcg_2, {new_start, new_start + header().size()}, {}},
    };
    for (const auto& [format, log, expected] : cases) {
        checked_firmware firmware;
        firmware.tpm = {{format, log}};
        install_tpm_event_log_table();
        EXPECT_EQ(firmware.table_contents(TPM_EVENT_LOG_TABLE_GUID), expected);
        EXPECT_EQ(firmware.complaints(),
                  expected.empty() ? "ERROR: Unable to allocate memory for event log" : "");
    }
}

} // namespace
