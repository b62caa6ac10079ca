// Text for the firmware's console. None of this may be used once ExitBootServices has been called.
#pragma once

#include <stdint.h>

// A format that opens with one of these has a level.
#define LEVEL_ERROR "\0013"
#define LEVEL_WARNING "\0014"
#define LEVEL_INFO "\0016"
#define LEVEL_DEBUG "\0017"

// A message is shown if its level is below log_level.
constexpr int32_t log_level_quiet = 4;
constexpr int32_t log_level_default = 7;
constexpr int32_t log_level_debug = 10;
extern int32_t log_level;

void console_write_utf16(const char16_t* text);

// Takes UTF-8; a byte that is not valid there is shown as the character of the same value.
void console_write(const char* text);

// Returns the formatted length; 0 if the level kept the message back, -1 if it had to be cut.
int32_t stub_log(const char* format, ...);
