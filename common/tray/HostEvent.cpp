#include "common/tray/HostEvent.h"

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
    if (!data || size == 0)
        return nullptr;
    const std::string_view bytes(static_cast<const char*>(data), size);
    const size_t hostEnd = bytes.find('\0');
    if (hostEnd == std::string_view::npos || hostEnd == 0)
        return nullptr;
    const size_t recordEnd = bytes.find('\0', hostEnd + 1);
    if (recordEnd == std::string_view::npos || recordEnd == hostEnd + 1)
        return nullptr;
    return std::make_unique<CHostEvent>(bytes.substr(0, hostEnd),
                                        bytes.substr(hostEnd + 1, recordEnd - hostEnd - 1));
}

std::string CHostEvent::GetPacked() const
{
    std::string packed;
    packed.reserve(GetPackedSize());
    packed.append(m_host);
    packed.push_back('\0');
    packed.append(m_record);
    packed.push_back('\0');
    return packed;
}
