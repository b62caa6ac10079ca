// Unsigned 32-bit division, which the compiler calls because ARMv4 has no such instruction.

#include "runtime/runtime.h"

#include <stdint.h>

extern "C" uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor)
{
    if (divisor == 0)
        division_by_zero_halt();

    uint32_t quotient = 0;
    for (int bit = 31; bit >= 0; --bit) {
        if (dividend >> bit >= divisor) {
            dividend -= divisor << bit;
            quotient |= 1U << bit;
        }
    }
    return quotient;
}
