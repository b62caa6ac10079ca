// What the run-time routines ask of the program that they are linked into.
#pragma once

extern "C" {

// The program calls this before its first call into libfdt.
void libfdt_bind_stack_guard();

// The program defines these.
[[noreturn]] void division_by_zero_halt();
[[noreturn]] void buffer_overflow_halt(const char* routine);
}
