// Taking the command line apart. These work on bytes and do not decode UTF-8.
#pragma once

#include <stdint.h>

bool is_white_space(char byte);
char* skip_white_space(char* text);

bool starts_with(const char* text, const char* prefix);

// Splits the first token off the text, in place, into parameter[=value] and returns the start of
// the next. Double quotes keep white space in a token; the value is null if there is no "=".
char* next_cmdline_arg(char* text, char** parameter, char** value);

// For comma-separated lists.
bool at_entry_end(const char* position);
bool entry_is(const char* entry, const char* item);
const char* next_entry(const char* entry);
bool option_list_contains(const char* list, const char* item);

// No white space, no sign, no overflow check. Base 0 goes by the prefix, as in C. The end pointer,
// if given, receives the first byte that was not read.
uint64_t parse_unsigned_number(const char* text, const char** end, uint32_t base);
