/*
 * Carries a host's login to and from its packed form, checking a received block before a login is
 * built from it, and overwrites password bytes before their string is reused or destroyed.
 */
#include "common/tray/HostLogin.h"

#include "common/model/RecordText.h"
#include "common/tray/PackedTexts.h"
#include "common/tray/TrayProtocol.h"

#include <string.h>

void WipeText(std::string& text)
{
    // Unlike a plain memset, explicit_bzero is not optimized away; clear alone would leave the
    // bytes in the buffer.
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

CHostLogin::CHostLogin(std::string host, std::string user, std::string password)
    : m_host(std::move(host)), m_user(std::move(user)), m_password(std::move(password))
{
}

CHostLogin& CHostLogin::operator=(const CHostLogin& other)
{
    if (this != &other)
    {
        // Wiped first, since the assignment below may release the old buffer; the self-check keeps
        // the source from being wiped.
        WipeText(m_password);
        m_host = other.m_host;
        m_user = other.m_user;
        m_password = other.m_password;
    }
    return *this;
}

CHostLogin::~CHostLogin()
{
    WipeText(m_password);
}

std::optional<CHostLogin> CHostLogin::FromPacked(const void* data, size_t size)
{
    std::vector<std::string_view> texts;
    if (!SplitPackedTexts(data, size, 3, texts))
        return std::nullopt;
    const std::string host(texts[0]);
    // A user or password of 31 bytes passes and one of 32 is refused.
    if (host.empty() || host.size() > TRAY_HOST_NAME_MAX || HasRecordBreak(host) ||
        texts[1].size() > TRAY_LOGIN_TEXT_MAX || texts[2].size() > TRAY_LOGIN_TEXT_MAX)
        return std::nullopt;
    return CHostLogin(host, std::string(texts[1]), std::string(texts[2]));
}

std::string CHostLogin::GetPacked() const
{
    return PackTexts({m_host, m_user, m_password});
}
