/*
 * Turns UUIDs into text and back, makes random ones, and throws run-time errors as exceptions.
 * Parse and ToString share one byte order, the order of the digits in the text, so a parsed UUID
 * prints as the same string in lower case. RpcRaiseException builds a CRpcException, whose message
 * is put together before the base class is constructed.
 */
#include "platform/rpc/RpcTypes.h"

#include <cstdio>
#include <sys/random.h>

namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string MessageOf(RPC_STATUS code, const std::string& detail)
{
    // Code 5 with detail "x" gives the error text followed by " (5): x"; an empty detail leaves
    // out the colon.
    std::string text = GetErrorText(code) + " (" + std::to_string(code) + ")";
    if (!detail.empty())
        text += ": " + detail;
    return text;
}
} // namespace

bool CRpcUuid::Parse(std::string_view text, CRpcUuid& out)
{
    if (text.size() != 36)
        return false;
    CRpcUuid u;
    size_t b = 0;
    for (size_t i = 0; i < text.size();)
    {
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        // The length check keeps i + 1 in range: the last pair starts at 34. The 32 digits fill
        // exactly 16 bytes.
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        u.m_bytes[b++] = static_cast<BYTE>(hi * 16 + lo);
        i += 2;
    }
    // Written only on success, so a malformed text leaves the caller's UUID as it was.
    out = u;
    return true;
}

CRpcUuid CRpcUuid::Create()
{
    CRpcUuid u;
    size_t got = 0;
    // getrandom may deliver fewer bytes or be interrupted by a signal; the loop goes on after the
    // bytes it has.
    while (got < u.m_bytes.size())
    {
        const ssize_t n = getrandom(u.m_bytes.data() + got, u.m_bytes.size() - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    // The high half of byte 6 becomes the version, 4 (0xAB turns into 0x4B), and the top two bits
    // of byte 8 become binary 10 (0xFF turns into 0xBF).
    u.m_bytes[6] = static_cast<BYTE>((u.m_bytes[6] & 0x0F) | 0x40);
    u.m_bytes[8] = static_cast<BYTE>((u.m_bytes[8] & 0x3F) | 0x80);
    return u;
}

std::string CRpcUuid::ToString() const
{
    char buf[37];
    const auto& b = m_bytes;
    std::snprintf(buf, sizeof buf,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

bool CRpcUuid::IsNil() const
{
    for (BYTE v : m_bytes)
        if (v != 0)
            return false;
    return true;
}

CRpcException::CRpcException(RPC_STATUS code, const std::string& detail)
    : std::runtime_error(MessageOf(code, detail)), m_code(code)
{
}

void RpcRaiseException(RPC_STATUS code, const std::string& detail)
{
    throw CRpcException(code, detail);
}
