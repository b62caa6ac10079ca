// Which of a display's modes the payload inherits.
#pragma once

#include "efi/firmware/protocols.h"

// The mode that graphics_option_record asks for. If that cannot be had, says so and returns the
// current one.
[[nodiscard]] uint32_t choose_graphics_mode(efi::graphics_output& display);
