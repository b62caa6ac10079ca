// What the benchmark and the program that runs liblzma pass each other.
#pragma once

#include <stdint.h>

constexpr uint32_t yardstick_address = 0x40200000; // as it is linked
constexpr uint32_t yardstick_job_address = 0x40100000;

struct yardstick_job {
    uint32_t stream;
    uint32_t stream_size;
    uint32_t output;
    uint32_t output_size;
    uint32_t heap;
    uint32_t ticks; // 0 unless the stream was unpacked
};
