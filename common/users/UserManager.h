// The user database: the administrators who may log in to the service, kept in the text
// file Users.dat (one user record text per line) with salted password hashes.
#pragma once

#include "common/model/QVUser.h"
#include "platform/sync/CriticalSection.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CUserManager
{
  public:
    // filePath: the Linux path of Users.dat (see UsersFilePath).
    explicit CUserManager(std::string filePath);
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // "<applicationPath>\Config\Users.dat" as a Linux path; empty when the installation
    // folder is on no drive.
    static std::string UsersFilePath(std::string_view applicationPath);
    const std::string& GetFilePath() const { return m_filePath; }

    // (Re)reads the file; the current list stays when it cannot be opened. Clear
    // passwords of an older file are hashed at once and the list is marked modified,
    // so that the next save stores only hashes.
    BOOL Load();
    // Writes the file when the list is modified: a temporary file of mode 0600, flushed
    // and renamed over the old one. TRUE when nothing had to be written or the write
    // succeeded; on failure the list stays modified.
    BOOL Save();
    BOOL IsModified();

    // The access level of the first user whose name equals without regard to case when
    // the password matches its hash; 0 otherwise (and for an empty name).
    LONG Login(std::string_view name, std::string_view password);
    // The number of users, read under the database's lock.
    int GetUserCount();
    // A copy of the user at the index (its password field is the hash).
    BOOL GetUser(int index, CQVUser& user);
    // From a user record text. The password field may be a clear password (it is hashed)
    // or a hash given back unchanged. FALSE when a user of exactly that name exists or a
    // field holds a TAB, VT, CR, LF or NUL.
    BOOL AddUser(std::string_view userText);
    // Replaces name, description, password and level of the first user of exactly the
    // text's name; FALSE when there is none or a field holds a record break.
    BOOL UpdateUser(std::string_view userText);
    // Deletes the first user of exactly that name; FALSE when there is none.
    BOOL RemoveUser(std::string_view name);

  private:
    // Parses a user text and hashes its password unless it is one already; FALSE when a
    // field would split a line of the file.
    static BOOL PrepareUser(std::string_view userText, CQVUser& user);
    CQVUser* FindExact(std::string_view name);

    const std::string m_filePath;
    CCriticalSection m_cs;
    std::vector<std::unique_ptr<CQVUser>> m_users;
    bool m_modified = false;
};
