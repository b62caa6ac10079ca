// The PE entry point.
#pragma once

#include "efi/firmware/tables.h"

// Ends in the payload. It returns to the firmware only if a step fails.
extern "C" efi::status uefi_boot_entry(efi::handle image_handle, efi::system_table* table);
