// Every failure of the start-up ends here.

#include "boot/halt.h"

#include "runtime/runtime.h"

[[gnu::noinline]] void startup_print(const char* text)
{
    // Volatile and out of line, so that the texts stay in the image for a breakpoint to show.
    for (const volatile char* next = text; *next != '\0';)
        ++next;
}

void error_halt(const char* message)
{
    startup_print("\n\n");
    startup_print(message);
    startup_print("\n\n -- System halted");

    register const char* reason asm("r0") = message;
    asm volatile("b ." : : "r"(reason));
    __builtin_unreachable();
}

void division_by_zero_halt()
{
    error_halt("Attempting division by 0!");
}

void buffer_overflow_halt(const char* /*routine*/)
{
    error_halt("detected buffer overflow");
}
