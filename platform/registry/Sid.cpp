/*
 * Converts SIDs between bytes and text byte by byte, so the result does not depend on the host's
 * byte order or on alignment. SidFromText splits and checks the text, then hands the authority
 * bytes and the numbers to MakeSid, which lays out the binary form; SidToText walks the same
 * layout back. Functions that get only a pointer take the length from the count at byte 1, so
 * bytes must pass IsValidSid before they reach them.
 */
#include "platform/registry/Sid.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{
bool ParseNumber(std::string_view text, int base, ULONGLONG limit, ULONGLONG& value)
{
    if (text.empty())
        return false;
    // from_chars skips no blanks and takes no sign for an unsigned value; the end check refuses
    // trailing characters. A number above limit returns false with value already changed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && value <= limit;
}

DWORD ReadLe32(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
} // namespace

bool IsValidSid(const BYTE* sid, size_t size)
{
    // The test for 8 bytes must come before sid[1] is read. A count of 2 then needs 16 bytes.
    return sid && size >= 8 && sid[0] == SID_REVISION && sid[1] <= SID_MAX_SUB_AUTHORITIES &&
           size >= 8u + 4u * sid[1];
}

DWORD GetSidLength(const BYTE* sid)
{
    return 8u + 4u * sid[1];
}

bool MakeSid(const BYTE (&authority)[6], const std::vector<DWORD>& subAuthorities, SidBytes& sid)
{
    if (subAuthorities.empty() || subAuthorities.size() > SID_MAX_SUB_AUTHORITIES)
        return false;
    sid.assign(8 + 4 * subAuthorities.size(), 0);
    sid[0] = SID_REVISION;
    sid[1] = static_cast<BYTE>(subAuthorities.size());
    std::memcpy(&sid[2], authority, 6);
    for (size_t i = 0; i < subAuthorities.size(); ++i)
        for (int b = 0; b < 4; ++b)
            sid[8 + 4 * i + b] = static_cast<BYTE>(subAuthorities[i] >> (8 * b));
    return true;
}

std::string SidToText(const BYTE* sid)
{
    const BYTE* a = sid + 2;
    char authority[32];
    if (a[0] == 0 && a[1] == 0)
        std::snprintf(authority, sizeof(authority), "%u",
                      (DWORD(a[2]) << 24) | (DWORD(a[3]) << 16) | (DWORD(a[4]) << 8) | a[5]);
    else
        std::snprintf(authority, sizeof(authority), "0x%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2],
                      a[3], a[4], a[5]);
    std::string text = "S-1-";
    text += authority;
    for (BYTE i = 0; i < sid[1]; ++i)
        text += '-' + std::to_string(ReadLe32(sid + 8 + 4 * i));
    return text;
}

bool SidFromText(std::string_view text, SidBytes& sid)
{
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-")
        return false;
    text.remove_prefix(4);
    std::vector<std::string_view> parts;
    while (true)
    {
        const auto dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos)
            break;
        text.remove_prefix(dash + 1);
    }
    if (parts.size() < 2 || parts.size() > 1u + SID_MAX_SUB_AUTHORITIES)
        return false;
    ULONGLONG authority = 0;
    const std::string_view a = parts[0];
    // A hex authority with fewer digits falls to the decimal branch and fails there at the "x".
    if (a.size() == 14 && (a.substr(0, 2) == "0x" || a.substr(0, 2) == "0X"))
    {
        if (!ParseNumber(a.substr(2), 16, 0xFFFFFFFFFFFFull, authority))
            return false;
    }
    else if (!ParseNumber(a, 10, 0xFFFFFFFFull, authority))
        return false;
    BYTE bytes[6];
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
    std::vector<DWORD> subs;
    for (size_t i = 1; i < parts.size(); ++i)
    {
        ULONGLONG v = 0;
        if (!ParseNumber(parts[i], 10, 0xFFFFFFFFull, v))
            return false;
        subs.push_back(static_cast<DWORD>(v));
    }
    return MakeSid(bytes, subs, sid);
}

bool EqualSid(const BYTE* a, const BYTE* b)
{
    // Equal counts come first: the length taken from a then holds for b too.
    return a[1] == b[1] && std::memcmp(a, b, GetSidLength(a)) == 0;
}
