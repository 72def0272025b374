#include "common/tray/HostEvent.h"

#include "common/tray/PackedTexts.h"

#include <cstring>

namespace
{
// A text cut at its first zero byte: what a C string of the bytes would be.
std::string_view CText(std::string_view text)
{
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}
} // namespace

CHostEvent::CHostEvent(std::string_view host, std::string_view record)
    : m_host(CText(host)), m_record(CText(record))
{
}

std::unique_ptr<CHostEvent> CHostEvent::FromPacked(const void* data, size_t size)
{
    std::vector<std::string_view> texts;
    if (!SplitPackedTexts(data, size, 2, texts) || texts[0].empty() || texts[1].empty())
        return nullptr;
    return std::make_unique<CHostEvent>(texts[0], texts[1]);
}

std::string CHostEvent::GetPacked() const
{
    return PackTexts({m_host, m_record});
}
