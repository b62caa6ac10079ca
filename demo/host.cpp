// The demo's side of semihosting, and the halting routines that the run-time code asks for.

#include "demo/host.h"

#include "efi/text/format.h"
#include "runtime/bytes.h"
#include "runtime/runtime.h"

// What the argument means depends on the operation: print_text passes the address of the string,
// finish passes the reason itself.
extern "C" void semihosting_call(uint32_t operation, uintptr_t argument);

namespace {

constexpr uint32_t write_text = 0x04;
constexpr uint32_t report_exception = 0x18;
constexpr uint32_t application_exit = 0x20026;
constexpr uint32_t run_time_error = 0x20023;

} // namespace

void print_text(const char* text)
{
    semihosting_call(write_text, address_of(text));
}

void print(const char* format, ...)
{
    // The last byte is for the terminator. Longer text should go to print_text, which needs no
    // buffer.
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    stub_vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    print_text(line);
}

void finish(bool success)
{
    // The loop keeps the promise of [[noreturn]] even if the call comes back.
    for (;;)
        semihosting_call(report_exception, success ? application_exit : run_time_error);
}

void division_by_zero_halt()
{
    print("division by zero\n");
    finish(false);
}

void buffer_overflow_halt(const char* routine)
{
    print("buffer overflow in %s\n", routine);
    finish(false);
}
