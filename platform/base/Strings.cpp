/*
 * Converts text between UTF-8 and UTF-16 and compares UTF-8 text without regard to case.
 * DecodeUtf8 and AppendUtf8 handle one code point each, and the conversions and CaseFold loop over
 * them. Malformed input never stops a conversion: it becomes U+FFFD, while CaseFold keeps the bad
 * bytes. Folding is a fixed table of one-to-one mappings, independent of the locale.
 */
#include "platform/base/Strings.h"

#include <algorithm>

// Requires i < s.size() and always moves i forward, so loops over it end. A sequence that is cut
// short or malformed consumes one byte, and decoding resumes at the next.
char32_t DecodeUtf8(std::string_view s, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k)
    { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](size_t k)
    { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (c < 0x80)
    {
        ++i;
        return c;
    }
    // C0 and C1 could only start overlong forms of ASCII characters, hence the lower limit C2.
    if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(1))
    {
        char32_t cp = (static_cast<char32_t>(c & 0x1F) << 6) | bits(1);
        i += 2;
        return cp;
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2))
    {
        char32_t cp = (static_cast<char32_t>(c & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        // Rejects overlong forms and surrogates: E0 80 80 would give 0, so it falls through to the
        // replacement below.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF))
        {
            i += 3;
            return cp;
        }
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    {
        char32_t cp =
            (static_cast<char32_t>(c & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF)
        {
            i += 4;
            return cp;
        }
    }
    ++i;
    return 0xFFFD;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        char32_t c = DecodeUtf8(text, i);
        if (c >= 0x10000)
        {
            // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        else
            out += static_cast<char16_t>(c);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // Only a high surrogate directly followed by a low one is joined; a lone one becomes
        // U+FFFD, which keeps the output valid UTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

// Maps upper case to lower case and returns other code points unchanged. Where pairs start at an
// even number, c | 1 gives the lower-case partner and leaves it alone if already there: 0x100 and
// 0x101 both give 0x101.
char32_t FoldCodePoint(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Latin-1 Supplement
    if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7)
        return c + 32;
    // Latin Extended-A: pairs upper/lower, with the odd runs
    if (c >= 0x100 && c <= 0x137)
        return c | 1;
    // In this run the upper-case letters are odd, so 0x139 becomes 0x13A, and even values stay.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177)
        return c | 1;
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c + 1 : c;
    // Greek
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 37;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 63;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB))
        return c + 32;
    // Final sigma folds to the ordinary small sigma, so both spellings compare equal.
    if (c == 0x3C2)
        return 0x3C3;
    // Cyrillic
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return c | 1;
    if (c >= 0x4C1 && c <= 0x4CE)
        return (c & 1) ? c + 1 : c;
    // Armenian
    if (c >= 0x531 && c <= 0x556)
        return c + 48;
    // Latin Extended Additional
    if (c >= 0x1E00 && c <= 0x1EFF && c != 0x1E9E && !(c >= 0x1E96 && c <= 0x1E9F))
        return c | 1;
    // Fullwidth Latin
    if (c >= 0xFF21 && c <= 0xFF3A)
        return c + 32;
    return c;
}

std::string CaseFold(std::string_view text)
{
    // ASCII folds byte by byte into a text of the same length; from the first other byte
    // on, code point by code point.
    std::string out(text.size(), '\0');
    size_t i = 0;
    for (; i < text.size(); ++i)
    {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80)
            break;
        out[i] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
    }
    if (i == text.size())
        return out;
    // Drops the unused tail, because the loop below appends.
    out.resize(i);
    while (i < text.size())
    {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80)
        {
            out += static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
            ++i;
            continue;
        }
        const size_t start = i;
        // A genuine U+FFFD takes three bytes, so an advance of just one byte marks a decoding
        // failure.
        char32_t c = DecodeUtf8(text, i);
        if (c == 0xFFFD && i == start + 1)
            out += text[start]; // keep undecodable bytes as they are
        else
            AppendUtf8(out, FoldCodePoint(c));
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return CompareNoCase(a, b) == 0;
}

// Compares the folded bytes, which for valid UTF-8 gives code point order, not a language's
// alphabetical order. Composed and decomposed accents remain different.
int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::string fa = CaseFold(a), fb = CaseFold(b);
    const int r = fa.compare(fb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
