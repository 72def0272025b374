// Wrappers of the user, signer and login-option procedures.
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <cstring>

namespace
{
// Keeps the host's signers, users and login options, with local lists that follow the host. A
// record is turned into text within a size limit and sent, and only after the host accepts it do
// the modified flag and the local list change. A refusal therefore leaves both as they were.
constexpr size_t SIGNER_NAME_LIMIT = 256; // shorter than this
// The same bound as above, made for a test with greater-than: both let 255 characters through and
// refuse 256.
constexpr size_t SIGNER_REMOVE_MAX = 255;
constexpr size_t USER_TEXT_MAX = 1024;
} // namespace

BOOL CQuillorvaneDoc::GetCertFromImage(const std::string& path, CCertificate& signer)
{
    char text[1024] = {};
    if (!Call([&] { return RPC_GetCertFromImage(path.c_str(), text); }))
        return FALSE;
    signer.FromString(std::string(text, strnlen(text, sizeof text)));
    return TRUE;
}

// Owns the signer from the call on: it ends up in the list, or is freed when a step fails.
BOOL CQuillorvaneDoc::AddCertificate(std::unique_ptr<CCertificate> signer)
{
    if (!signer)
        return FALSE;
    if (signer->GetName().size() >= SIGNER_NAME_LIMIT)
    {
        Message("Signed by name too long!", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    std::string text;
    if (!RecordText(*signer, text, USER_TEXT_MAX))
        return FALSE;
    if (!Call([&] { return RPC_AddCertificate(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    m_certificates.push_back(std::move(signer));
    return TRUE;
}

BOOL CQuillorvaneDoc::RemoveCert(const std::string& name)
{
    if (name.size() > SIGNER_REMOVE_MAX)
        return FALSE;
    if (!Call([&] { return RPC_RemoveCert(Context(), name.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    // Removes whatever entries bear exactly this name, upper and lower case included.
    std::erase_if(m_certificates, [&](const auto& c) { return c->GetName() == name; });
    return TRUE;
}

BOOL CQuillorvaneDoc::AddUser(std::unique_ptr<CQVUser> user)
{
    std::string text;
    // The null test stands first, because RecordText gets the object itself.
    if (!user || !RecordText(*user, text, USER_TEXT_MAX))
        return FALSE;
    if (!Call([&] { return RPC_AddUser(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    // The host keeps only a hash: the local copy keeps no password either.
    user->SetPassword("");
    m_users.push_back(std::move(user));
    return TRUE;
}

// Changes the host's record only; m_users is not touched here.
BOOL CQuillorvaneDoc::UpdateUser(const CQVUser& user)
{
    if (!Writable())
        return FALSE;
    std::string text;
    if (!RecordText(user, text, USER_TEXT_MAX))
        return FALSE;
    if (!Call([&] { return RPC_UpdateUser(Context(), text.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    return TRUE;
}

BOOL CQuillorvaneDoc::RemoveUser(const std::string& name)
{
    if (!Call([&] { return RPC_RemoveUser(Context(), name.c_str()); }))
        return FALSE;
    m_bModified = TRUE;
    std::erase_if(m_users, [&](const auto& u) { return u->GetName() == name; });
    return TRUE;
}

BOOL CQuillorvaneDoc::GetLoginOptions(LONG* allowAnonymousRead)
{
    LONG value = 0;
    if (!Call([&] { return RPC_GetLoginOptions(&value); }))
        return FALSE;
    // The pointer may be null, and then only the result counts. After a failure the caller's value
    // is unchanged.
    if (allowAnonymousRead)
        *allowAnonymousRead = value;
    return TRUE;
}

BOOL CQuillorvaneDoc::SetLoginOptions(LONG allowAnonymousRead)
{
    // Without write access the host is not called at all.
    return Writable() && Call([&] { return RPC_SetLoginOptions(Context(), allowAnonymousRead); });
}
