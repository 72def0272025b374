// Procedures 82 to 86: the user database. No password or hash ever leaves the service: a
// user read over RPC has an empty password field, and an update with an empty password
// keeps the stored one.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/QVUser.h"
#include "common/users/UserManager.h"
#include "platform/base/Errors.h"
#include "service/rpcserver/RpcText.h"

#include <cstring>
#include <optional>

namespace
{
constexpr size_t USER_TEXT_MAX = 1024;
constexpr size_t USER_NAME_MAX = 31;

// The stored user of exactly that name.
std::optional<CQVUser> FindUser(CUserManager& users, const std::string& name)
{
    CQVUser user;
    for (int i = 0; users.GetUser(i, user); ++i)
        if (user.GetName() == name)
            return user;
    return std::nullopt;
}

bool UserTextFits(const char* text, const char* procedure)
{
    if (text && std::strlen(text) <= USER_TEXT_MAX)
        return true;
    LogError(nullptr, 0, "%s: User info too long!", procedure);
    return false;
}
} // namespace

LONG CProtectionServer::RPC_GetUserCount()
{
    CUserManager* users = m_users;
    if (!users)
        return 0;
    CQVUser user;
    LONG count = 0;
    while (users->GetUser(count, user))
        ++count;
    return count;
}

LONG CProtectionServer::RPC_GetUser(LONG index, char (&text)[1024])
{
    CQVUser user;
    if (CUserManager* users = m_users; !users || !users->GetUser(index, user))
        user = CQVUser();
    user.SetPassword("");
    std::string record;
    user.ToString(record);
    if (CopyToArray(text, record))
        return ERROR_SUCCESS;
    LogWarning(__FILE__, __LINE__,
               "WARNING: USER OBJECT EXCEEDED MAX CHARACTERS OF 1024 -> TRUNCATED");
    return ERROR_MORE_DATA;
}

LONG CProtectionServer::RPC_AddUser(RPC_SERVER_CONTEXT, const char* text)
{
    if (!UserTextFits(text, "RPC_AddUser"))
        return ERROR_INVALID_PARAMETER;
    CUserManager* users = m_users;
    CQVUser user;
    user.FromString(text);
    if (user.GetPassword().empty())
    {
        // A user nobody could log in as, or anybody who sends an empty password.
        LogError(nullptr, 0, "RPC_AddUser: A new user needs a password! user='%s'",
                 user.GetName().c_str());
        return ERROR_INVALID_PARAMETER;
    }
    return users && users->AddUser(text) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG CProtectionServer::RPC_UpdateUser(RPC_SERVER_CONTEXT, const char* text)
{
    if (!UserTextFits(text, "RPC_UpdateUser"))
        return ERROR_INVALID_PARAMETER;
    CUserManager* users = m_users;
    if (!users)
        return ERROR_INVALID_PARAMETER;
    CQVUser changed;
    changed.FromString(text);
    std::string record = text;
    if (changed.GetPassword().empty())
    {
        // The users read over RPC carry no password: an edit of the level or the
        // description sends none and keeps the stored one.
        const auto stored = FindUser(*users, changed.GetName());
        if (!stored)
            return ERROR_INVALID_PARAMETER;
        changed.SetPassword(stored->GetPassword());
        if (!changed.ToString(record))
            return ERROR_INVALID_PARAMETER;
    }
    return users->UpdateUser(record) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG CProtectionServer::RPC_RemoveUser(RPC_SERVER_CONTEXT, const char* userName)
{
    if (!userName || std::strlen(userName) > USER_NAME_MAX)
    {
        LogError(nullptr, 0, "RPC_RemoveUser: User name too long!");
        return ERROR_INVALID_PARAMETER;
    }
    CUserManager* users = m_users;
    return users && users->RemoveUser(userName) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}
