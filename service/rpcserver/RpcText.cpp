#include "service/rpcserver/RpcText.h"

#include <cstring>

bool CopyToArray(char* out, size_t size, std::string_view text)
{
    if (size == 0)
        return text.empty();
    size_t n = text.size();
    const bool fits = n < size;
    if (!fits)
    {
        n = size - 1;
        // Back to the start of the character that the cut would split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return fits;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}
