// Tells the payload in what state the firmware kept the processor.
#pragma once

#include "efi/firmware/types.h"

// Installs the table, and refuses a processor without LPAE. On failure nothing is left behind.
[[nodiscard]] efi::status record_entry_cpu_state();

// Completes the table, without a firmware call.
void record_exit_cpu_state();
