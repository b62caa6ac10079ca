// Describes the firmware's frame buffer to the payload.
#pragma once

#include "efi/firmware/types.h"
#include "efi/payload_tables.h"

// An empty record, installed as a configuration table; null if that could not be done.
[[nodiscard]] screen_info_record* install_screen_info_record();

// Removes the table and frees the record. Does nothing for null.
void remove_screen_info_record(screen_info_record* record);

// Picks a display and its mode, and fills the record. The size is that of the list of handles
// with the protocol. Fails, without a message, if no display has a frame buffer.
[[nodiscard]] efi::status setup_graphics_output(screen_info_record& record,
                                                const efi::guid& protocol, efi::uintn size);
