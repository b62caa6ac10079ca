// The start-up's text output, and the way it stops when it cannot go on.
#pragma once

// There is no output device this early: the text goes nowhere.
void startup_print(const char* text);

// Spins for ever, with the message in r0 for a debugger to find.
extern "C" [[noreturn]] void error_halt(const char* message);
