// A printf-style formatter for a bounded buffer, without floating point or division.
//
// It knows the flags "-0+ #", width, precision, the lengths hh, h, l (32 bits) and ll, and the
// conversions d, i, u, o, x, X, p, c and s. %ls and %lc turn UTF-16 into whole UTF-8 characters.
// Any other conversion ends the output.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Both return the length of the whole output, and store as much of it as fits, with a NUL.
int32_t stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list arguments);
int32_t stub_snprintf(char* buffer, uint32_t size, const char* format, ...);
