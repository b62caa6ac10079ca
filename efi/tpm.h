// The firmware's TPM event log, which would otherwise be lost with the boot services.
#pragma once

// Installs a copy as a configuration table, if there is a log.
void install_tpm_event_log_table();
