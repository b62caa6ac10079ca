// What the linker script and boot/halt.cpp give the unpacker in the image.

#include "boot/halt.h"

#include <cstdint>
#include <stdexcept>

extern "C" const uint8_t payload[1] = {};
extern "C" const uint8_t payload_input_end[1] = {};

void startup_print(const char* /*text*/) {}

void error_halt(const char* message)
{
    throw std::runtime_error(message);
}
