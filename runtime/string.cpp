// The C library's string routines, as far as Korva and libfdt use them.

#include <stdint.h>
#include <string.h>

size_t strnlen(const char* text, size_t limit)
{
    size_t length = 0;
    // The limit is tested first, so text[limit] is not read and the text needs no terminator
    // within it.
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

size_t strlen(const char* text)
{
    return strnlen(text, SIZE_MAX);
}

int strncmp(const char* left, const char* right, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        // A shared terminator gives 0 here. "ab" against "abc" gives 0 - 99, as the terminator
        // ranks below any other byte.
        if (left[i] != right[i] || left[i] == '\0')
            return static_cast<uint8_t>(left[i]) - static_cast<uint8_t>(right[i]);
    }
    return 0;
}

int strcmp(const char* left, const char* right)
{
    return strncmp(left, right, SIZE_MAX);
}

char* strrchr(const char* text, int character)
{
    const char* last = nullptr;
    // The terminator is compared too, so a search for '\0' returns the end of the text.
    do {
        if (*text == static_cast<char>(character))
            last = text;
    } while (*text++ != '\0');
    return const_cast<char*>(last);
}

char* strstr(const char* text, const char* part)
{
    const size_t length = strlen(part);
    // An empty part matches at once and returns text itself.
    do {
        if (strncmp(text, part, length) == 0)
            return const_cast<char*>(text);
    } while (*text++ != '\0');
    return nullptr;
}
