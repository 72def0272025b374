/*
 * Checks the tree of run folders that processes of different users share: who owns each folder,
 * with what mode, and how a user's own folder is found again. GetRunFolder makes or repairs the
 * layout when root calls it, so tests call it as root before child processes act as another user.
 * The children report through their return code, and the parent then inspects what is on disk.
 * GetUserRunFolder and ListRunFolderUsers look from the parent at folders that a child made, so
 * they must work from the disk alone. The tests share no run folder: each has a temporary machine
 * of its own.
 */
#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Needs root, because the tests expect folders owned by user 0 and start children under other user
// ids.
class RunFolderTest : public ::testing::Test
{
  protected:
    // The layout takes the group of shared/mutex from this setting, so it must be in place before
    // the first GetRunFolder. The tests expect the group nogroup to have the id NOBODY.
    void SetUp() override { ASSERT_TRUE(SetMachineSetting("InstallationGroup", "nogroup")); }

    // An empty name gives the run folder itself, without a trailing slash.
    std::string Run(const std::string& relative = "") const
    {
        return m_machine.Path("run") + (relative.empty() ? "" : "/" + relative);
    }

    CTempMachine m_machine;
};

// What lstat should report for one folder. Callers that already have a full path leave the
// relative name empty, as ExpectFolder takes the path separately.
struct CExpected
{
    std::string relative; // below run/
    uid_t owner;
    gid_t group;
    mode_t mode;
};

void ExpectFolder(const std::string& path, const CExpected& e)
{
    SCOPED_TRACE(path);
    struct stat st
    {
    };
    // lstat does not follow links, so a link to a proper folder fails the directory check below.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, e.owner);
    EXPECT_EQ(st.st_gid, e.group);
    // The mask keeps the setuid, setgid and sticky bits beside the permissions, so 0777 does not
    // pass for 01777.
    EXPECT_EQ(st.st_mode & 07777, e.mode);
}

// Root's folders, where no other user may make, replace or remove anything.
const char* const ROOTS_FOLDERS[] = {
    "",      "services", "rpc",      "devices", "process-hold", "process-exit",
    "uibus", "mutex",    "mailslot", "objects", "shared"};
} // namespace

TEST_F(RunFolderTest, TheLayoutIsMadeWithItsOwnersAndModes)
{
    const mode_t old = umask(0077); // the creator's umask does not narrow the modes
    // Asking for no particular kind still makes the whole layout, which the table below relies on.
    GetRunFolder();
    umask(old);
    // In 03770 the 2000 bit hands the folder's group on to new files, the 1000 bit keeps members
    // from removing each other's files, and 0770 shuts out everyone else. In 01777 everyone may
    // add files under the same sticky protection.
    const CExpected layout[] = {
        {"", 0, 0, 0755},
        {"services", 0, 0, 0755},
        {"rpc", 0, 0, 0755},
        {"devices", 0, 0, 0755},
        {"process-hold", 0, 0, 0755},
        {"process-exit", 0, 0, 0755},
        {"uibus", 0, 0, 0755},
        {"mutex", 0, 0, 0700},
        {"mailslot", 0, 0, 0755},
        {"objects", 0, 0, 0755},
        {"shared", 0, 0, 0755},
        {"shared/mutex", 0, NOBODY, 03770},
        {"shared/windows", 0, 0, 01777},
        {"shared/objects", 0, 0, 01777},
        {"users", 0, 0, 01777},
    };
    for (const auto& e : layout)
        ExpectFolder(Run(e.relative), e);
    // A user's folder and its kinds, made by the user.
    std::string bus;
    // The child asks for one kind that others may look into and one that is private, under a umask
    // that would turn 0755 into 0700 if it applied.
    ASSERT_EQ(RunUserChild(NOBODY, NOBODY,
                           [&]
                           {
                               umask(0077);
                               return GetRunFolder(ERunFolder::Bus).empty() ||
                                              GetRunFolder(ERunFolder::Mutexes).empty()
                                          ? 1
                                          : 0;
                           }),
              0);
    ExpectFolder(Run("users/65534"), {"", NOBODY, NOBODY, 0755});
    ExpectFolder(Run("users/65534/uibus"), {"", NOBODY, NOBODY, 0755});
    ExpectFolder(Run("users/65534/mutex"), {"", NOBODY, NOBODY, 0700});
    // Root's kinds lie directly in the run folder, while another user's lie below users/ and the
    // user id. The same question therefore gives two different shapes of path.
    EXPECT_EQ(GetUserRunFolder(ERunFolder::Bus, NOBODY), Run("users/65534/uibus"));
    EXPECT_EQ(GetUserRunFolder(ERunFolder::Bus, 0), Run("uibus"));
    // The vectors are compared in order, so root has to come first, and nobody once although two
    // kinds were made.
    EXPECT_EQ(ListRunFolderUsers(), (std::vector<uid_t>{0, NOBODY}));
}

TEST_F(RunFolderTest, NoOtherUserMakesReplacesOrRemovesAnythingOfRoots)
{
    // The layout must exist before the marker files are written into it.
    GetRunFolder();
    for (const char* folder : ROOTS_FOLDERS)
        WriteFileText(Run(folder) + "/roots", "root's");
    WriteFileText(Run("shared/windows/roots"), "root's");
    for (const char* folder : ROOTS_FOLDERS)
    {
        SCOPED_TRACE(folder);
        // The first name in the list is empty, so the run folder itself is tried as well.
        const std::string base = Run(folder);
        const int rc = RunNobodyChild(
            [&]
            {
                // The chain stops at the first attempt that succeeds and returns 1. To get past
                // it, making a folder, a file and a link, renaming, removing and writing must all
                // have failed.
                if (mkdir((base + "/new").c_str(), 0777) == 0 ||
                    open((base + "/new").c_str(), O_CREAT | O_WRONLY, 0666) >= 0 ||
                    symlink("/etc/passwd", (base + "/link").c_str()) == 0 ||
                    rename((base + "/roots").c_str(), (base + "/moved").c_str()) == 0 ||
                    unlink((base + "/roots").c_str()) == 0 ||
                    open((base + "/roots").c_str(), O_WRONLY) >= 0)
                    return 1;
                // errno comes from the last attempt, opening root's file for writing. A reason
                // other than EACCES gives 2, so a missing file does not pass as a refusal.
                return errno == EACCES ? 0 : 2;
            });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFileText(base + "/roots"), "root's");
    }
    // Where every user's claims meet, a user adds files but takes none of another's.
    const std::string windows = Run("shared/windows");
    EXPECT_EQ(RunNobodyChild(
                  [&]
                  {
                      // Adding a file must work first. It shows that the folder is writable, so
                      // the refusals that follow come from the sticky bit and not from a closed
                      // folder.
                      const int fd = open((windows + "/mine").c_str(), O_CREAT | O_WRONLY, 0644);
                      if (fd < 0)
                          return 1;
                      close(fd);
                      return rename((windows + "/roots").c_str(), (windows + "/mine").c_str()) !=
                                         0 &&
                                     unlink((windows + "/roots").c_str()) != 0
                                 ? 0
                                 : 2;
                  }),
              0);
    EXPECT_EQ(ReadFileText(windows + "/roots"), "root's");
    // The installation's shared folder is its members' alone.
    const std::string shared = Run("shared/mutex");
    // Returns 0 or the errno of the failed open. The file name contains the user id, so the second
    // user fails on the folder and not on a file of the first.
    auto adds = [&](uid_t uid, gid_t gid)
    {
        return RunUserChild(uid, gid,
                            [&]
                            {
                                const int fd =
                                    open((shared + "/file" + std::to_string(getuid())).c_str(),
                                         O_CREAT | O_WRONLY, 0660);
                                return fd >= 0 ? 0 : errno;
                            });
    };
    // The child's group is the installation group here, which is what lets it in; the next user is
    // in neither that group nor root's place.
    EXPECT_EQ(adds(NOBODY, NOBODY), 0);
    EXPECT_EQ(adds(OTHER_USER, OTHER_USER), EACCES);
}

TEST_F(RunFolderTest, WhatAnOlderLayoutLeftIsTakenBack)
{
    // What the run folder looked like when it was everyone's: world-writable, with folders
    // that other users made first, one with a link planted inside.
    const std::string victim = m_machine.Path("victim");
    WriteFileText(victim, "root's");
    // mkdir is subject to the umask, so the open mode is set by a separate chmod.
    ASSERT_EQ(mkdir(Run().c_str(), 0700), 0);
    ASSERT_EQ(chmod(Run().c_str(), 01777), 0);
    ASSERT_EQ(RunNobodyChild(
                  [&]
                  {
                      umask(0);
                      // Three names are taken in three ways: a plain folder holding a planted
                      // link, a sticky folder, and a link to a file in place of a folder.
                      return mkdir(Run("services").c_str(), 0777) == 0 &&
                                     mkdir(Run("uibus").c_str(), 01777) == 0 &&
                                     symlink(victim.c_str(),
                                             Run("services/qvtest.state").c_str()) == 0 &&
                                     symlink(victim.c_str(), Run("rpc").c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
              0);
    // Asking for one kind repairs the others too: uibus and rpc are checked below without being
    // asked for.
    const std::string services = GetRunFolder(ERunFolder::Services);
    ASSERT_EQ(services, Run("services"));
    ExpectFolder(Run(), {"", 0, 0, 0755});
    for (const char* folder : {"services", "uibus", "rpc"})
        ExpectFolder(Run(folder), {"", 0, 0, 0755});
    // Nothing of theirs is left in the new folders; what they made is set aside, intact.
    EXPECT_TRUE(std::filesystem::is_empty(services));
    int setAside = 0;
    // Only the top level is counted. services, uibus and rpc make three; the link inside services
    // moved along with its folder and adds nothing.
    for (const auto& e : std::filesystem::directory_iterator(Run()))
        setAside += e.path().filename().string().find(".set-aside.") != std::string::npos;
    EXPECT_EQ(setAside, 3);
    // Setting the links aside must not have written through them.
    EXPECT_EQ(ReadFileText(victim), "root's");
}

TEST_F(RunFolderTest, AUsersFolderIsTheirsEvenWhenAnotherUserTookItsName)
{
    GetRunFolder();
    // Another user makes the folders of nobody's name first.
    ASSERT_EQ(RunUserChild(OTHER_USER, OTHER_USER,
                           [&]
                           {
                               umask(0);
                               // The second folder has the shape of a replacement name, so a name
                               // that looks right is not enough: ownership has to decide.
                               return mkdir(Run("users/65534").c_str(), 0777) == 0 &&
                                              mkdir(Run("users/65534.aaaaaa").c_str(), 0777) == 0
                                          ? 0
                                          : 1;
                           }),
              0);
    ASSERT_EQ(RunNobodyChild(
                  [&]
                  {
                      const std::string bus = GetRunFolder(ERunFolder::Bus);
                      // The same folder on every later look.
                      if (bus.empty() || bus != GetRunFolder(ERunFolder::Bus))
                          return 1;
                      // The probe marks the folder the child was given, so the parent can prove
                      // that it finds the same one and not merely a folder of that shape.
                      WriteFileText(bus + "/probe", "nobody's");
                      return 0;
                  }),
              0);
    const std::string found = GetUserRunFolder(ERunFolder::Bus, NOBODY);
    ASSERT_FALSE(found.empty());
    // Position 0 means that the path starts with "users/65534." in the run folder, so the plain
    // name was passed over and a suffix was added.
    EXPECT_EQ(found.find(Run("users/65534.")), 0u) << found;
    EXPECT_EQ(ReadFileText(found + "/probe"), "nobody's");
    struct stat st
    {
    };
    ASSERT_EQ(stat(found.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    // The squatter has no folder of its own by that, and is not taken for nobody.
    EXPECT_EQ(GetUserRunFolder(ERunFolder::Bus, OTHER_USER), "");
    EXPECT_EQ(ListRunFolderUsers(), (std::vector<uid_t>{0, NOBODY}));
}

// The cases share one run folder and run in order, so shared/mutex has to change from the group to
// everyone and back. Each step shows that the setting is read again and that a folder already in
// place is adjusted.
TEST_F(RunFolderTest, TheInstallationGroupIsASettingAndSharedFoldersFollowIt)
{
    struct Case
    {
        const char* what;
        const char* setting;
        gid_t group;
        mode_t sharedMode;
    };
    const Case cases[] = {
        {"a group of the machine", "nogroup", NOBODY, 03770},
        {"no such group: every user", "QvNoSuchGroup", NO_GROUP, 01777},
        {"none named", "", NO_GROUP, 01777},
        {"names are case-sensitive", "NOGROUP", NO_GROUP, 01777},
        {"back to the group", "nogroup", NOBODY, 03770},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetMachineSetting("InstallationGroup", c.setting));
        EXPECT_EQ(GetInstallationGroup(), c.group);
        // This call applies the current setting to the folder; the stat below depends on it.
        ASSERT_EQ(GetRunFolder(ERunFolder::SharedMutexes), Run("shared/mutex"));
        struct stat st
        {
        };
        ASSERT_EQ(stat(Run("shared/mutex").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.sharedMode);
        // Without a group the mode opens the folder to everyone, so its group id is left
        // unchecked.
        if (c.group != NO_GROUP)
        {
            EXPECT_EQ(st.st_gid, c.group);
        }
        // Files follow the same choice: group members alone with 0660, or everyone with 0666 when
        // there is no group.
        EXPECT_EQ(FileRuleFor(EObjectAccess::Installation).mode,
                  c.group == NO_GROUP ? 0666u : 0660u);
    }
}

// GetRunFolder is deliberately not called as root first, unlike in the other tests.
TEST_F(RunFolderTest, AnotherUserCannotMakeTheLayoutAndFindsNothingOfRoots)
{
    // Before root has made the run folder, a user's program gets errors, and makes nothing.
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      // The last error is read before the second call, which could replace it.
                      return GetRunFolder(ERunFolder::Services).empty() &&
                                     GetLastError() == ERROR_PATH_NOT_FOUND &&
                                     GetRunFolder(ERunFolder::Bus).empty()
                                 ? 0
                                 : 1;
                  }),
              0);
    EXPECT_FALSE(std::filesystem::exists(Run()));
}
