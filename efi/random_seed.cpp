// A seed is a secret, so memory that held one is wiped before it is freed.

#include "efi/random_seed.h"

#include "efi/console.h"
#include "efi/payload_tables.h"
#include "efi/services.h"

#include <string.h>

namespace {

constexpr uint32_t fresh_size = 32;
constexpr uint32_t largest_kept_size = 512;

uint8_t* seed_bytes(random_seed_record* record)
{
    return reinterpret_cast<uint8_t*>(record + 1);
}

efi::status get_entropy(efi::rng* rng, uint8_t* bytes)
{
    const efi::status status = rng->get_rng(rng, &EFI_RNG_ALGORITHM_RAW, fresh_size, bytes);
    return status == efi::status::unsupported ? rng->get_rng(rng, nullptr, fresh_size, bytes)
                                              : status;
}

efi::status install_new_seed(efi::rng* rng, random_seed_record* old, uint32_t kept)
{
    const uint32_t record_size = uint32_t{sizeof(random_seed_record)} + fresh_size + kept;
    pool_buffer<random_seed_record> record;
    efi::status status = record.allocate(record_size, efi::memory_type::acpi_reclaim);
    if (failed(status)) {
        stub_log(LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        return status;
    }

    status = get_entropy(rng, seed_bytes(record.get()));
    if (!failed(status)) {
        record->size = fresh_size + kept;
        if (kept != 0)
            memcpy(seed_bytes(record.get()) + fresh_size, seed_bytes(old), kept);
        status = install_config_table(RANDOM_SEED_TABLE_GUID, record.get());
    }
    if (failed(status)) {
        memset(record.get(), 0, record_size);
        free_pool(record.release());
        stub_log(LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
        return status;
    }
    record.release();
    return status;
}

} // namespace

efi::status install_random_seed_table()
{
    efi::rng* rng = nullptr;
    if (auto status = locate_protocol(EFI_RNG_PROTOCOL_GUID, result_in(rng)); failed(status))
        return status;

    auto* old = static_cast<random_seed_record*>(find_config_table(RANDOM_SEED_TABLE_GUID));
    const uint32_t kept = old && old->size <= largest_kept_size ? old->size : 0;

    if (auto status = install_new_seed(rng, old, kept); failed(status)) {
        if (old)
            stub_log(LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
        return status;
    }
    if (kept != 0) {
        memset(seed_bytes(old), 0, kept);
        free_pool(old);
    }
    return efi::status::success;
}
