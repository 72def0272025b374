/*
 * Holds the user list in memory, loads and saves it as a text file with one user per line, and
 * answers logins. The lock m_cs guards m_users and m_modified, and each operation on them runs
 * inside Guarded. Slow password work is done outside the lock: texts are parsed and hashed before
 * it is taken, and a login verifies a copied hash after it is released. Changes only set
 * m_modified; they reach the disk when Save is called.
 */
#include "common/users/UserManager.h"

#include "common/collections/CollectionFile.h"
#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "common/model/RecordText.h"
#include "common/threads/TracedLock.h"
#include "common/users/PasswordHash.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
// Runs an operation that holds "m_cs"; an unexpected exception leaves the lock (the
// traced guard unwinds), is logged and gives the failure value.
template <class T, class F> T Guarded(T failure, F&& operation)
{
    try
    {
        // Nothing is rolled back after an exception. The operations therefore set m_modified after
        // the list change has succeeded: an AddUser whose push_back throws leaves both as they
        // were.
        return operation();
    }
    catch (const std::exception&)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
        return failure;
    }
}

std::string ErrorText(int err)
{
    // Copied at once, because a later strerror call may overwrite the text it returned.
    std::string text = std::strerror(err);
    if (text.size() > 255)
        text.resize(255);
    return text;
}

// A user that cannot be kept: a field with a record break would make its line unwritable,
// and a password that begins as a hash and is none (a count of rounds outside the range, a
// damaged salt) can never be verified and must not be taken for a clear password.
bool IsInvalidEntry(const CQVUser& user)
{
    return user.HasRecordBreak() ||
           (LooksLikePasswordHash(user.GetPassword()) && !IsPasswordHash(user.GetPassword()));
}
} // namespace

// Only remembers the path; the list is empty until Load or AddUser fills it.
CUserManager::CUserManager(std::string filePath) : m_filePath(std::move(filePath)) {}

std::string CUserManager::UsersFilePath(std::string_view applicationPath)
{
    std::string path(applicationPath);
    // "C:\App" and "C:\App\" both lead to "C:\App\Config\Users.dat". The result is empty when the
    // path has no Linux counterpart.
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    path += "\\Config\\Users.dat";
    return WindowsPathToLinux(path).value_or(std::string());
}

BOOL CUserManager::PrepareUser(std::string_view userText, CQVUser& user)
{
    user.FromString(userText);
    // Must come before the hashing below: past this point a password that is no valid hash is a
    // clear one. A damaged hash would otherwise be hashed as if someone had typed it.
    if (IsInvalidEntry(user))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A valid hash is kept as it is, so a user read with GetUser can be given back without its
    // password being hashed a second time.
    if (!IsPasswordHash(user.GetPassword()))
    {
        const std::string hash = HashPassword(user.GetPassword());
        if (hash.empty())
        {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        user.SetPassword(hash);
    }
    return TRUE;
}

// Call it with m_cs held, and use the pointer only while the lock lasts: RemoveUser or Load may
// destroy the user afterwards. Names are compared with regard to case, unlike in Login.
CQVUser* CUserManager::FindExact(std::string_view name)
{
    for (auto& user : m_users)
        if (user->GetName() == name)
            return user.get();
    return nullptr;
}

BOOL CUserManager::Load()
{
    // A regular file only: a FIFO or a folder in its place neither blocks the service nor
    // empties the list, which stays as it was when the file cannot be read.
    std::string text;
    if (!ReadRegularFile(m_filePath, text))
    {
        if (GetLastError() == ERROR_READ_FAULT)
            LogCritical(nullptr, 0, "Error when loading user database.");
        else
            LogCritical(nullptr, 0, "Failed to load the user database.");
        return FALSE;
    }
    // The lines are parsed and their passwords hashed before the lock is taken: hashing
    // is slow on purpose and logins must not wait for it.
    std::vector<std::unique_ptr<CQVUser>> users;
    bool upgraded = false;
    int index = 0;
    // The index also counts blank and refused lines, so the logged number is the line's place in
    // the file, starting at 0.
    for (size_t at = 0; at < text.size(); ++index)
    {
        // The last line may lack its line feed: eol is then the text's size, and the next start
        // lies one past it, which ends the loop.
        const size_t eol = std::min(text.find('\n', at), text.size());
        const std::string_view trimmed = TrimBlanks(std::string_view(text).substr(at, eol - at));
        at = eol + 1;
        if (trimmed.empty())
            continue;
        auto user = std::make_unique<CQVUser>();
        user->FromString(trimmed);
        // A vertical tab or NUL inside a field would make the line unwritable; a hash of
        // a cost out of range is no password at all.
        if (IsInvalidEntry(*user))
        {
            LogCritical(nullptr, 0, "Invalid line (%d) in user database!", index);
            // One bad line costs only that user; the rest of the file is still loaded.
            continue;
        }
        if (!IsPasswordHash(user->GetPassword()))
        {
            user->SetPassword(HashPassword(user->GetPassword()));
            // Marks the list as changed, so that the next Save replaces the clear passwords in the
            // file with hashes.
            upgraded = true;
        }
        users.push_back(std::move(user));
    }

    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             // The whole list is exchanged in one step under the lock, so other
                             // threads see either the old users or the new ones. Changes not saved
                             // before are lost with the old list.
                             m_users = std::move(users);
                             m_modified = upgraded;
                             if (m_users.empty())
                                 LogWarning(nullptr, 0, "User list is empty!");
                             return TRUE;
                         });
}

BOOL CUserManager::Save()
{
    // Asked before the lock below is taken, as IsModified takes m_cs itself. An unchanged list
    // leaves the file untouched and counts as success.
    if (!IsModified())
        return TRUE;
    LogDebug(nullptr, 0, "UserMgr: Saving user list.");
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             // Held until the file is written: a change made between collecting
                             // the lines and clearing m_modified would otherwise be marked as
                             // saved without being in the file.
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             std::string data;
                             std::string text;
                             SReplaceFailure failure;
                             for (const auto& user : m_users)
                             {
                                 if (!user->ToString(text))
                                 {
                                     // One user that cannot be written stops the whole save, and
                                     // the existing file stays. Setting tempMade sends this case
                                     // to the message with the error text, although no file was
                                     // created.
                                     failure = SReplaceFailure{true, EINVAL};
                                     break;
                                 }
                                 data += text;
                                 data += "\r\n";
                             }
                             // Of mode 0600 from the start: the file holds the hashes.
                             if (failure.err == 0 &&
                                 ReplaceFileContents(m_filePath, data, 0600, &failure))
                             {
                                 m_modified = false;
                                 return TRUE;
                             }
                             if (!failure.tempMade)
                                 LogCritical(nullptr, 0, "Failed to create user database.");
                             else
                                 LogCritical(nullptr, 0, "Error when saving user database: %s",
                                             ErrorText(failure.err).c_str());
                             // m_modified is still set here, so a later Save tries again.
                             return FALSE;
                         });
}

BOOL CUserManager::IsModified()
{
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             return m_modified ? TRUE : FALSE;
                         });
}

LONG CUserManager::Login(std::string_view name, std::string_view password)
{
    if (name.empty())
        return 0;
    std::string hash;
    LONG level = 0;
    const bool found = Guarded<bool>(false,
                                     [&]
                                     {
                                         MV_TRACED_LOCK(m_cs, "m_cs");
                                         // The first name that matches without regard to case
                                         // decides. AddUser compares exactly, so "Anna" and "anna"
                                         // can both be in the list, but a login under either name
                                         // checks the earlier one.
                                         for (const auto& user : m_users)
                                             if (EqualNoCase(user->GetName(), name))
                                             {
                                                 // Hash and level are copied together, so another
                                                 // thread may change or remove the user while the
                                                 // password is verified.
                                                 hash = user->GetPassword();
                                                 level = user->GetLevel();
                                                 return true;
                                             }
                                         return false;
                                     });
    // The slow comparison runs outside the lock; a later user of the same name is never
    // tried.
    if (!found || !VerifyPassword(password, hash))
        return 0;
    return level;
}

int CUserManager::GetUserCount()
{
    return Guarded<int>(0,
                        [&]
                        {
                            MV_TRACED_LOCK(m_cs, "m_cs");
                            return static_cast<int>(m_users.size());
                        });
}

BOOL CUserManager::GetUser(int index, CQVUser& user)
{
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             // Checked under the lock, because the list may have shrunk since the
                             // caller asked GetUserCount.
                             if (index < 0 || index >= static_cast<int>(m_users.size()))
                                 return FALSE;
                             // The caller gets a copy and never a pointer into the list, which
                             // other threads may change.
                             user.Copy(*m_users[static_cast<size_t>(index)]);
                             return TRUE;
                         });
}

BOOL CUserManager::AddUser(std::string_view userText)
{
    auto user = std::make_unique<CQVUser>();
    // Runs without the lock, as it may hash the password. When it fails, the last error is already
    // set and the list is unchanged.
    if (!PrepareUser(userText, *user))
        return FALSE;
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             // Tested in the same locked section as the insertion, so two threads
                             // cannot both add the same name.
                             if (FindExact(user->GetName()))
                             {
                                 SetLastError(ERROR_ALREADY_EXISTS);
                                 return FALSE;
                             }
                             m_users.push_back(std::move(user));
                             m_modified = true;
                             return TRUE;
                         });
}

BOOL CUserManager::UpdateUser(std::string_view userText)
{
    CQVUser changed;
    if (!PrepareUser(userText, changed))
        return FALSE;
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             // The name in the text is the key, so a user cannot be renamed this
                             // way; a name that differs only in case is not found.
                             CQVUser* user = FindExact(changed.GetName());
                             if (!user)
                             {
                                 SetLastError(ERROR_NO_SUCH_USER);
                                 return FALSE;
                             }
                             // Replaces the whole user and not just the fields that differ. The
                             // object stays in its place, so the order of the list, which Login
                             // depends on, does not change.
                             user->Copy(changed);
                             m_modified = true;
                             return TRUE;
                         });
}

BOOL CUserManager::RemoveUser(std::string_view name)
{
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             MV_TRACED_LOCK(m_cs, "m_cs");
                             for (auto it = m_users.begin(); it != m_users.end(); ++it)
                                 if ((*it)->GetName() == name)
                                 {
                                     m_users.erase(it);
                                     m_modified = true;
                                     // Leaves the loop at once, since the erase has made the
                                     // iterator invalid. The users behind it move up, so indexes
                                     // given to GetUser shift by one.
                                     return TRUE;
                                 }
                             SetLastError(ERROR_NO_SUCH_USER);
                             return FALSE;
                         });
}
