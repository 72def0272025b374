// Text conversions and the one case-folding rule. The ANSI code page is UTF-8, so the
// system's 8-bit strings are UTF-8 and its wide strings UTF-16.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// MultiByteToWideChar / WideCharToMultiByte with CP_ACP (UTF-8). Invalid sequences become
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The case fold of one code point (simple Unicode lower-casing for the Latin, Greek,
// Cyrillic and Armenian scripts; other code points are their own fold).
char32_t FoldCodePoint(char32_t c);

// The case fold of a UTF-8 text. Every case-insensitive compare and hash of the system
// goes through it, so texts that compare equal without regard to case always hash alike.
std::string CaseFold(std::string_view text);

// Equality and ordering of two texts without regard to case (by their folds).
bool EqualNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);

// Decodes one UTF-8 code point at text[pos] and advances pos; a bad byte gives U+FFFD and
// advances by one.
char32_t DecodeUtf8(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, char32_t c);
