/*
 * Writes processes, rules and plain texts as terminated strings into a caller's buffer. One helper
 * does the cutting, and each writer compares its count with the full length to decide on a
 * warning.
 */
#include "service/rpcserver/ListItemWriter.h"

#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/model/Rule.h"

#include <algorithm>
#include <cstring>

namespace
{
// Copies what fits; the number of characters written.
size_t CopyItem(char* buffer, size_t size, const std::string& text)
{
    // One byte is kept for the NUL; a size of 0 would wrap around here, hence the minimum of 1.
    // With 1025 bytes and 2000 characters the item limit decides, and n is 1023.
    const size_t n = std::min({text.size(), size - 1, LIST_ITEM_MAX_CHARS});
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

const char* Tail(const char* buffer, size_t written)
{
    // With 1023 characters written the tail starts at offset 924; a text of up to 99 is shown
    // whole.
    return buffer + (written > LIST_ITEM_TAIL_CHARS ? written - LIST_ITEM_TAIL_CHARS : 0);
}
} // namespace

BOOL WriteProcessItem(char* buffer, size_t size, const CProcess& process)
{
    std::string text;
    process.ToString(text);
    const size_t n = CopyItem(buffer, size, text);
    if (n == text.size())
        return TRUE;
    LogWarning(nullptr, 0, "PROCESS INFO TRUNCATED: pid=%lu, name=%s, buf=\"...%s\"",
               static_cast<unsigned long>(process.GetPid()), process.GetProcessName().c_str(),
               Tail(buffer, n));
    return FALSE;
}

BOOL WriteTextItem(char* buffer, size_t size, const std::string& text)
{
    const size_t n = CopyItem(buffer, size, text);
    if (n == text.size())
        return TRUE;
    LogWarning(nullptr, 0, "STRING TRUNCATED: buf=\"...%s\"", Tail(buffer, n));
    return FALSE;
}

BOOL WriteRuleItem(char* buffer, size_t size, const CRule& rule)
{
    std::string text;
    rule.ToString(text);
    if (CopyItem(buffer, size, text) == text.size())
        return TRUE;
    LogWarning(nullptr, 0, "RULE INFO TRUNCATED!!");
    return FALSE;
}
