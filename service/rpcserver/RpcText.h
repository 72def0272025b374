// Texts into the interface's fixed-size arrays: at most size - 1 bytes and a NUL, never
// cut inside a character.
#pragma once

#include <cstddef>
#include <string_view>

// True when the whole text fitted.
bool CopyToArray(char* out, size_t size, std::string_view text);
template <size_t N> bool CopyToArray(char (&out)[N], std::string_view text)
{
    return CopyToArray(out, N, text);
}

// A value that would break a line of a mail header or of a record: CR or LF.
bool HasLineBreak(std::string_view text);
