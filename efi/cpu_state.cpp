// The processor-state table, and the check that the processor can run the payload at all.

#include "efi/cpu_state.h"

#include "efi/console.h"
#include "efi/payload_tables.h"
#include "efi/services.h"
#include "runtime/processor.h"

namespace {

// Records the status and control registers twice, on entry and after the exit from boot services,
// in a table that the payload can find. The pointer is kept here so that the second pass can write
// to the record without asking the firmware for it. It is set only when record_entry_cpu_state
// succeeds, so record_exit_cpu_state may be called only after that.
cpu_state_record* installed_record = nullptr;

// The field is signed: its values from 8 up are negative.
bool has_lpae()
{
    const uint32_t vmsa_support = read_id_mmfr0() & ID_MMFR0_VMSA_MASK;
    return vmsa_support >= 5 && vmsa_support <= 7;
}

} // namespace

efi::status record_entry_cpu_state()
{
    const uint32_t cpsr = read_cpsr();
    const uint32_t control = read_control_register();
    stub_log(LEVEL_INFO "Entering in %s mode with MMU %sabled\n",
             (cpsr & PSR_MODE_MASK) == MODE_HYP ? "HYP" : "SVC", control & SCTLR_M ? "en" : "dis");

    pool_buffer<cpu_state_record> record;
    if (auto status = record.allocate(); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    record->cpsr_entry = cpsr;
    record->sctlr_entry = control;

    if (auto status = install_config_table(CPU_STATE_TABLE_GUID, record.get()); failed(status)) {
        stub_log(LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
        return status;
    }
    if (!has_lpae()) {
        stub_log(LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        // The firmware's list must drop the record before the return, because the destructor then
        // frees its memory.
        install_config_table(CPU_STATE_TABLE_GUID, nullptr);
        return efi::status::unsupported;
    }
    installed_record = record.release();
    return efi::status::success;
}

void record_exit_cpu_state()
{
    installed_record->cpsr_exit = read_cpsr();
    installed_record->sctlr_exit = read_control_register();
}
