/*
 * Converts between a list of texts and one block in which a zero byte ends each text.
 */
#include "common/tray/PackedTexts.h"

bool SplitPackedTexts(const void* data, size_t size, size_t count,
                      std::vector<std::string_view>& texts)
{
    texts.clear();
    if (!data)
        return false;
    const std::string_view bytes(static_cast<const char*>(data), size);
    size_t start = 0;
    while (texts.size() < count)
    {
        const size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos)
            return false;
        // The views point into data, so the block must outlive them; "a\0b\0" gives "a" and "b",
        // while "a\0b" fails for two texts.
        texts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::string PackTexts(const std::vector<std::string_view>& texts)
{
    std::string packed;
    for (std::string_view text : texts)
    {
        packed.append(text);
        packed.push_back('\0');
    }
    return packed;
}
