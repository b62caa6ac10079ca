// Times liblzma on the bare machine, and gives it the little that it needs of a C library.

#include "tests/programs/yardstick.h"

#include "runtime/bytes.h"
#include "runtime/runtime.h"

#include <lzma.h>
#include <stddef.h>
#include <string.h>

extern "C" uint32_t timer_ticks();

namespace {

yardstick_job& job()
{
    return *pointer_at<yardstick_job>(yardstick_job_address);
}

} // namespace

// A freestanding <stdlib.h> need not declare these three.
extern "C" void* malloc(size_t size)
{
    job().heap += align_up<uint32_t>(size, 16);
    return pointer_at<void>(job().heap - align_up<uint32_t>(size, 16));
}

extern "C" void* calloc(size_t count, size_t size)
{
    return memset(malloc(count * size), 0, count * size);
}

extern "C" void free(void* /*memory*/) {}

void division_by_zero_halt()
{
    __builtin_trap();
}

void buffer_overflow_halt(const char* /*routine*/)
{
    __builtin_trap();
}

extern "C" void yardstick_main()
{
    uint64_t memory_limit = UINT64_MAX;
    size_t read = 0;
    size_t written = 0;
    const uint32_t start = timer_ticks();
    const lzma_ret result = lzma_stream_buffer_decode(
        &memory_limit, 0, nullptr, pointer_at<uint8_t>(job().stream), &read, job().stream_size,
        pointer_at<uint8_t>(job().output), &written, job().output_size);
    if (result == LZMA_OK)
        job().ticks = timer_ticks() - start;
}
