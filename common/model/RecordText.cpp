#include "common/model/RecordText.h"

#include "platform/base/Strings.h"

#include <cstdio>
#include <cstdlib>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

std::string_view TrimBlanks(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

LONG ReadDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    ULONGLONG value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<ULONGLONG>(text[i] - '0');
    if (negative)
        value = 0 - value;
    return static_cast<LONG>(static_cast<DWORD>(value & 0xFFFFFFFFu));
}

std::string SignedDecimal(DWORD value)
{
    return std::to_string(static_cast<LONG>(value));
}

std::string FileTimeField(const FILETIME& ft)
{
    return SignedDecimal(ft.dwLowDateTime) + ":" + SignedDecimal(ft.dwHighDateTime);
}

bool ReadFileTimeField(std::string_view text, FILETIME& ft)
{
    // As sscanf("%d:%d") reads it: each number may have white space and a sign before it.
    std::string copy(text);
    int low = 0;
    int high = 0;
    if (std::sscanf(copy.c_str(), "%d:%d", &low, &high) != 2)
        return false;
    ft.dwLowDateTime = static_cast<DWORD>(low);
    ft.dwHighDateTime = static_cast<DWORD>(high);
    return true;
}

bool IsRecordBreak(char c)
{
    return c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\0';
}

bool HasRecordBreak(std::string_view text)
{
    for (char c : text)
        if (IsRecordBreak(c))
            return true;
    return false;
}

int ReplaceRecordBreaks(std::string& text)
{
    int count = 0;
    for (char& c : text)
        if (IsRecordBreak(c))
        {
            c = ' ';
            ++count;
        }
    return count;
}

std::string LoggableText(std::string_view text)
{
    std::string copy(text);
    ReplaceRecordBreaks(copy);
    return copy;
}

size_t CharacterCount(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        DecodeUtf8(text, pos);
    return count;
}

std::vector<std::string_view> SplitFields(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;)
    {
        size_t sep = text.find(separator, start);
        if (sep == std::string_view::npos)
        {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, sep - start));
        start = sep + 1;
    }
}

ULONGLONG TextFingerprint(std::string_view text)
{
    ULONGLONG h = 14695981039346656037ull;
    for (char c : text)
    {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}
