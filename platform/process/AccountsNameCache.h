// Names of Linux users kept by uid, for what asks them for every new process (the user of
// each process the monitor records). A name is kept while the account database file stays
// the same file with the same size and times: the system's account tools write a new file
// and rename it over the old one, and editing it in place changes its times.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

class CAccountsNameCache
{
  public:
    // Finds the name of a uid in the account database; false when it names no account.
    using LOOKUP = std::function<bool(uid_t uid, std::string& name)>;

    // `databaseFile`: the file whose change makes every kept name go ("/etc/passwd").
    CAccountsNameCache(std::string databaseFile, LOOKUP lookup);

    // The name of the uid, from what is kept or from the lookup; an unknown uid is asked
    // again each time (it may be added any moment).
    bool Find(uid_t uid, std::string& name);
    // Every kept name goes (the account database was changed by this program).
    void Forget();

  private:
    struct CFileStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0; // ns
        long long changed = 0;  // ns
        bool operator==(const CFileStamp&) const = default;
    };
    CFileStamp Stamp() const;

    std::string m_file;
    LOOKUP m_lookup;
    std::mutex m_cs;
    CFileStamp m_stamp;
    std::unordered_map<uid_t, std::string> m_names;
};

// The login name of a uid as the account database gives it now (getpwuid_r); false for none.
bool ReadUserName(uid_t uid, std::string& name);

// The one cache of this program over the system's account database.
CAccountsNameCache& UserNameCache();
