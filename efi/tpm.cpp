// The firmware says only where the last event begins, so that event has to be measured. Events
// are packed: their fields lie at any address and are read byte by byte.

#include "efi/tpm.h"

#include "efi/console.h"
#include "efi/payload_tables.h"
#include "efi/services.h"
#include "runtime/bytes.h"

#include <string.h>

#include <algorithm>

namespace {

// Offsets in an event of either format
constexpr size_t event_pcr_index = 0;
constexpr size_t event_type = 4;

// ... in a TCG 1.2 event
constexpr size_t event1_digest = 8;
constexpr size_t event1_data_size = 0x1c;
constexpr size_t event1_data = 0x20;

// ... in the 1.2 event that opens a TCG2 log; each algorithm is a 16-bit ID and digest size
constexpr size_t header_algorithm_count = 0x38;
constexpr size_t header_algorithms = 0x3c;

// ... in a TCG2 event
constexpr size_t event2_digest_count = 8;
constexpr size_t event2_digests = 12;

// ... and in the final-events table
constexpr size_t final_event_count = 8;
constexpr size_t final_events = 16;

constexpr uint32_t event_no_action = 3;
constexpr char header_signature[] = "Spec ID Event03";

struct event_log {
    efi::event_log_format format;
    efi::physical_address location;
    efi::physical_address last_entry;
};

bool get_event_log(efi::tcg2* tcg2, efi::event_log_format format, event_log& log)
{
    log = {format, 0, 0};
    uint8_t truncated = 0;
    return !failed(tcg2->get_event_log(tcg2, format, &log.location, &log.last_entry, &truncated)) &&
           log.location != 0;
}

bool is_tcg2_header(const uint8_t* event)
{
    return load_le32(event + event_pcr_index) == 0 &&
           load_le32(event + event_type) == event_no_action &&
           std::all_of(event + event1_digest, event + event1_data_size,
                       [](uint8_t byte) { return byte == 0; }) &&
           memcmp(event + event1_data, header_signature, sizeof header_signature) == 0;
}

// The header's entry for an algorithm, or null.
const uint8_t* find_algorithm(const uint8_t* header, uint32_t id)
{
    const uint8_t* entry = header + header_algorithms;
    for (uint32_t left = load_le32(header + header_algorithm_count); left != 0;
         --left, entry += 4) {
        if (load_le16(entry) == id)
            return entry;
    }
    return nullptr;
}

// 0 if the size cannot be told, or if the slot holds no event.
uint64_t tcg2_event_size(const uint8_t* event, const uint8_t* header)
{
    if (!is_tcg2_header(header))
        return 0;
    const uint32_t algorithms = load_le32(header + header_algorithm_count);
    if (algorithms == 0 || load_le32(event + event2_digest_count) != algorithms)
        return 0;

    size_t offset = event2_digests;
    for (uint32_t i = 0; i < algorithms; ++i) {
        const uint8_t* algorithm = find_algorithm(header, load_le16(event + offset));
        if (!algorithm)
            return 0;
        offset += 2 + load_le16(algorithm + 2);
    }

    const uint32_t data_size = load_le32(event + offset);
    if (load_le32(event + event_type) == 0 && data_size == 0)
        return 0;
    return uint64_t{offset} + sizeof data_size + data_size;
}

// False if the firmware's figures give no size that a record could have.
bool measure_log(const event_log& log, uint32_t& size)
{
    constexpr uint64_t largest_log = UINT32_MAX - sizeof(tpm_event_log_record);

    size = 0;
    if (log.last_entry == 0)
        return true;
    if (log.last_entry < log.location || log.last_entry - log.location > largest_log)
        return false;

    const auto* last = pointer_at<const uint8_t>(log.last_entry);
    const uint64_t last_size = log.format == efi::event_log_format::tcg_2
                                   ? tcg2_event_size(last, pointer_at<const uint8_t>(log.location))
                                   : uint64_t{event1_data} + load_le32(last + event1_data_size);
    const uint64_t total = log.last_entry - log.location + last_size;
    size = static_cast<uint32_t>(total);
    return total <= largest_log;
}

// These events are in the log as well; the size lets the payload skip them in the final table.
uint32_t final_events_size(const event_log& log)
{
    const auto* table =
        static_cast<const uint8_t*>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (log.format != efi::event_log_format::tcg_2 || !table)
        return 0;

    uint32_t total = 0;
    for (auto left = static_cast<int32_t>(load_le32(table + final_event_count)); left > 0; --left) {
        const uint64_t size =
            tcg2_event_size(table + final_events + total, pointer_at<const uint8_t>(log.location));
        if (size == 0)
            break;
        total += static_cast<uint32_t>(size);
    }
    return total;
}

} // namespace

void install_tpm_event_log_table()
{
    efi::tcg2* tcg2 = nullptr;
    if (failed(locate_protocol(EFI_TCG2_PROTOCOL_GUID, result_in(tcg2))))
        return;

    event_log log = {};
    if (!get_event_log(tcg2, efi::event_log_format::tcg_2, log) &&
        !get_event_log(tcg2, efi::event_log_format::tcg_1_2, log))
        return;

    constexpr uint32_t overhead = sizeof(tpm_event_log_record);
    uint32_t size = 0;
    pool_buffer<tpm_event_log_record> record;
    if (!measure_log(log, size) || failed(record.allocate(size + overhead))) {
        stub_log(LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    auto* bytes = reinterpret_cast<uint8_t*>(record.get());
    memset(bytes, 0, size + overhead);
    record->size = size;
    record->final_events_size = final_events_size(log);
    record->log_format = static_cast<uint8_t>(log.format);
    memcpy(bytes + tpm_event_log_offset, pointer_at<const uint8_t>(log.location), size);

    if (!failed(install_config_table(TPM_EVENT_LOG_TABLE_GUID, record.get())))
        record.release();
}
