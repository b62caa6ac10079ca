// The payload's command line, and the stub's own options in it.
#pragma once

#include "efi/firmware/protocols.h"

extern bool opt_noinitrd;
extern bool opt_novamap;
extern bool opt_disable_pci_dma;

// The load options as UTF-8, in pool memory for the caller to free, and that buffer's size.
// Null if there is no memory.
[[nodiscard]] char* convert_load_options(const efi::loaded_image& image, uint32_t* size);

// Sets the flags above, log_level and graphics_option_record.
[[nodiscard]] efi::status parse_boot_options(const char* command_line);

// The place to put right load options that a firmware passes in a form of its own, before they are
// searched for file names. No firmware that Korva supports needs it.
void adjust_load_options(const char16_t** options, uint32_t* size);
