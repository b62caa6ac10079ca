// Output, and the end of the run, by semihosting.
#pragma once

// Formats as stub_snprintf does; a line may have up to 255 bytes.
void print(const char* format, ...);
void print_text(const char* text);

// Ends the emulator with status 0 or 1.
[[noreturn]] void finish(bool success);
