// Small text utilities: joining and splitting separated lists, prefix and case-insensitive
// comparisons.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <string>
#include <vector>

// The items in order with the separator before every item that follows a non-empty result,
// so leading empty items leave no separator ("", "a", "b" gives "a,b").
void JoinStringArray(const std::vector<std::string>& items, std::string& out, char separator);

// Empties items, cuts text at every separator, trims each piece at both ends and appends
// the pieces that are not empty, in order. text nullptr is the empty text.
void SplitString(const char* text, std::vector<std::string>& items, char separator);
void SplitString(const std::string& text, std::vector<std::string>& items, char separator);

// The first n bytes are equal (an exact prefix test; a shorter text differs at its end).
BOOL EqualChars(const char* a, const char* b, size_t n);
// Exact equality. A nullptr text is the empty text.
BOOL StrEqual(const char* a, const char* b);
// Equality without regard to case, through the system's one case fold.
BOOL StrEqualNoCase(const char* a, const char* b);
