#include "common/model/RecordText.h"

#include "platform/base/Strings.h"

#include <charconv>
#include <cstring>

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
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<LONG>(value)).ptr;
    return std::string(text, end);
}

std::string FileTimeField(const FILETIME& ft)
{
    // Built in place: record texts carry several times each.
    char text[32];
    char* end = std::to_chars(text, text + 12, static_cast<LONG>(ft.dwLowDateTime)).ptr;
    *end++ = ':';
    end = std::to_chars(end, text + sizeof text, static_cast<LONG>(ft.dwHighDateTime)).ptr;
    return std::string(text, end);
}

namespace
{
// One "%d" as sscanf reads it: white space, a sign, at least one digit; the value as strtol
// gives it (saturated at the range of long) and then cut to 32 bits.
bool ScanDecimal(std::string_view text, size_t& i, DWORD& out)
{
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    constexpr ULONGLONG LIMIT = 1ull << 63; // |LONG_MIN|; LONG_MAX is one less
    ULONGLONG magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const auto digit = static_cast<ULONGLONG>(text[i] - '0');
        magnitude = magnitude > (LIMIT - digit) / 10 ? LIMIT : magnitude * 10 + digit;
    }
    if (!negative && magnitude > LIMIT - 1)
        magnitude = LIMIT - 1;
    const ULONGLONG value = negative ? 0 - magnitude : magnitude;
    out = static_cast<DWORD>(value & 0xFFFFFFFFu);
    return true;
}
} // namespace

bool ReadFileTimeField(std::string_view text, FILETIME& ft)
{
    // As sscanf("%d:%d") reads it, without a copy: the text ends at a NUL, each number may
    // have white space and a sign before it, the colon follows the first at once.
    text = text.substr(0, text.find('\0'));
    size_t i = 0;
    DWORD low = 0;
    DWORD high = 0;
    if (!ScanDecimal(text, i, low) || i >= text.size() || text[i++] != ':' ||
        !ScanDecimal(text, i, high))
        return false;
    ft.dwLowDateTime = low;
    ft.dwHighDateTime = high;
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

namespace
{
// Eight bytes at a time, each word multiplied into the digest (a chain of one multiply per
// word rather than per byte), then the length.
template <class Transform> ULONGLONG WordFingerprint(std::string_view text, Transform transform)
{
    constexpr ULONGLONG kMultiplier = 0x9E3779B97F4A7C15ull;
    auto mix = [](ULONGLONG h, ULONGLONG w)
    {
        h = (h ^ w) * kMultiplier;
        return h ^ (h >> 29);
    };
    ULONGLONG h = 0x243F6A8885A308D3ull;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8)
    {
        ULONGLONG w;
        std::memcpy(&w, text.data() + i, 8);
        h = mix(h, transform(w));
    }
    if (i < text.size())
    {
        ULONGLONG w = 0;
        std::memcpy(&w, text.data() + i, text.size() - i);
        h = mix(h, transform(w));
    }
    return mix(h, text.size());
}
} // namespace

ULONGLONG TextFingerprint(std::string_view text)
{
    return WordFingerprint(text, [](ULONGLONG w) { return w; });
}

ULONGLONG AsciiFoldFingerprint(std::string_view text)
{
    // A..Z of eight ASCII bytes at once: a byte's top bit after adding 0x3F says >= 'A',
    // after adding 0x25 > 'Z'; neither sum carries into the next byte.
    constexpr ULONGLONG kOnes = 0x0101010101010101ull;
    return WordFingerprint(text,
                           [](ULONGLONG w)
                           {
                               const ULONGLONG upper =
                                   ((w + 0x3F * kOnes) ^ (w + 0x25 * kOnes)) & ~w & (0x80 * kOnes);
                               return w | (upper >> 2);
                           });
}
