/*
 * Joins, splits and compares text, with nullptr mapped to the empty text by Text() before a
 * pointer is read. Both splitting overloads share one loop that cuts, trims and keeps what is
 * left.
 */
#include "common/util/StringUtil.h"

#include "platform/base/Strings.h"

#include <cstring>
#include <string_view>

namespace
{
constexpr const char* WHITE_SPACE = " \t\r\n\v\f";

const char* Text(const char* s)
{
    return s ? s : "";
}
} // namespace

void JoinStringArray(const std::vector<std::string>& items, std::string& out, char separator)
{
    out.clear();
    for (const auto& item : items)
    {
        if (!out.empty())
            out += separator;
        out += item;
    }
}

void SplitString(const char* text, std::vector<std::string>& items, char separator)
{
    items.clear();
    std::string_view rest(Text(text));
    for (;;)
    {
        const size_t cut = rest.find(separator);
        // Without a further separator cut is npos and substr takes the whole rest, so the last
        // piece is handled before the loop ends: " a ,, b" gives "a" and "b".
        std::string_view piece = rest.substr(0, cut);
        const size_t first = piece.find_first_not_of(WHITE_SPACE);
        if (first != std::string_view::npos)
        {
            const size_t last = piece.find_last_not_of(WHITE_SPACE);
            items.emplace_back(piece.substr(first, last - first + 1));
        }
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
}

void SplitString(const std::string& text, std::vector<std::string>& items, char separator)
{
    // Passing c_str() ends the text at its first NUL.
    SplitString(text.c_str(), items, separator);
}

BOOL EqualChars(const char* a, const char* b, size_t n)
{
    return std::strncmp(Text(a), Text(b), n) == 0;
}

BOOL StrEqual(const char* a, const char* b)
{
    return std::strcmp(Text(a), Text(b)) == 0;
}

BOOL StrEqualNoCase(const char* a, const char* b)
{
    return EqualNoCase(Text(a), Text(b));
}
