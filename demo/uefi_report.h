// What the demo finds after a UEFI start.
#pragma once

#include <stdint.h>

bool was_started_by_uefi(const void* tree, int chosen);

// Prints the configuration tables. True if the memory map shows the payload's memory as its own.
bool report_uefi(const void* tree, int chosen, uint32_t payload_address, uint32_t payload_size);
