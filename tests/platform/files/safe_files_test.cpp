/*
 * Checks how files and folders are opened or made in places where other users can write. A child
 * running as nobody plants something at a name, then root opens that name under a rule, and the
 * result must be either a named error or a regular file with one name and the expected owner. A
 * rule says which owners are accepted, whether a file may be made, and whether a foreign entry at
 * the name may be cleared away. The victim file stands for what a planted link could damage, so
 * its content is checked after each case. The later tests cover exact modes and groups, and which
 * existing folders are accepted unchanged.
 */
#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/files/SafeFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What another user (nobody) left at a name before root opens it.
enum class EPlanted
{
    Nothing,
    LinkToVictim,
    // Opening a FIFO normally waits for the other end, so a mistake here hangs the test instead of
    // failing it.
    Fifo,
    SecondName, // a second name of a file of nobody's
    NobodysFile,
    Folder,
};

// Needs root: files are expected to belong to user 0, planting happens as nobody, and one test
// changes owners.
class SafeFilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A folder where every user may put files, as shared places are.
        m_shared = m_machine.Path("shared");
        ASSERT_EQ(mkdir(m_shared.c_str(), 0700), 0);
        // A separate chmod, since the umask would narrow the mode given to mkdir. Without write
        // access for others nobody could plant anything.
        ASSERT_EQ(chmod(m_shared.c_str(), 01777), 0);
        m_victim = m_machine.Path("victim");
        WriteFileText(m_victim, "root's");
    }

    // The planting runs in a child so that the entry really belongs to nobody. The system calls
    // return 0 on success, which becomes the child's result; the assertion stops a case whose
    // setup failed.
    void Plant(EPlanted what, const std::string& path)
    {
        // Used for the second name alone: the file gets this name first, and the tested path is
        // then linked to it.
        const std::string other = m_shared + "/nobody's";
        const int rc = RunNobodyChild(
            [&]
            {
                // Keeps the 0666 and 0777 modes below as written, so what is refused is refused
                // for its owner or kind and not for missing permissions.
                umask(0);
                switch (what)
                {
                case EPlanted::Nothing:
                    return 0;
                case EPlanted::LinkToVictim:
                    return symlink(m_victim.c_str(), path.c_str());
                case EPlanted::Fifo:
                    return mkfifo(path.c_str(), 0666);
                case EPlanted::SecondName:
                    WriteFileText(other, "nobody's");
                    return link(other.c_str(), path.c_str());
                case EPlanted::NobodysFile:
                    WriteFileText(path, "nobody's");
                    return chmod(path.c_str(), 0666);
                case EPlanted::Folder:
                    return mkdir(path.c_str(), 0777);
                }
                return 1;
            });
        ASSERT_EQ(rc, 0);
    }

    CTempMachine m_machine;
    std::string m_shared;
    std::string m_victim;
};

// Taking back a name goes together with creating here. With create false, whatever stands at the
// name leads to an error or is opened as it is; with create true, a foreign entry may be replaced.
CFileRule Rule(EOwnerRule owner, bool create)
{
    CFileRule rule;
    rule.owner = owner;
    rule.create = create;
    // A name that was cleared needs a new file in its place, so the two are switched together.
    rule.takeBackName = create;
    rule.mode = 0640;
    return rule;
}
} // namespace

// The same planted entry appears under different rules. Nobody's file, for example, is opened with
// its content under Anyone, refused with EACCES under Caller, and replaced by an empty file of
// root's under Caller with create. A folder is the exception that stays even then, with EISDIR.
TEST_F(SafeFilesTest, RootOpensNothingAnotherUserPutAtTheName)
{
    struct Case
    {
        const char* what;
        EPlanted planted;
        int flags;
        CFileRule rule;
        int error;                // 0: opened
        uid_t owner = 0;          // of what was opened
        const char* content = ""; // what it holds then (after a truncation)
    };
    const Case cases[] = {
        {"a link is not followed", EPlanted::LinkToVictim, O_RDWR,
         Rule(EOwnerRule::RootOrCaller, false), ELOOP},
        {"a link gives way to a file of root's", EPlanted::LinkToVictim, O_RDWR,
         Rule(EOwnerRule::Caller, true), 0, 0, ""},
        {"a FIFO does not block a reader", EPlanted::Fifo, O_RDONLY,
         Rule(EOwnerRule::Anyone, false), EINVAL},
        {"a FIFO does not block a writer", EPlanted::Fifo, O_WRONLY,
         Rule(EOwnerRule::Anyone, false), EINVAL},
        {"a FIFO gives way", EPlanted::Fifo, O_RDWR, Rule(EOwnerRule::Caller, true), 0, 0, ""},
        {"a second name is refused", EPlanted::SecondName, O_RDWR, Rule(EOwnerRule::Anyone, false),
         EINVAL},
        {"a second name gives way", EPlanted::SecondName, O_RDWR, Rule(EOwnerRule::Anyone, true), 0,
         0, ""},
        {"another user's file, shared", EPlanted::NobodysFile, O_RDWR,
         Rule(EOwnerRule::Anyone, false), 0, NOBODY, "nobody's"},
        {"another user's file, root's own", EPlanted::NobodysFile, O_RDWR,
         Rule(EOwnerRule::Caller, false), EACCES},
        {"another user's file is not truncated", EPlanted::NobodysFile, O_RDWR | O_TRUNC,
         Rule(EOwnerRule::RootOrCaller, false), EACCES},
        {"another user's file gives way", EPlanted::NobodysFile, O_RDWR | O_TRUNC,
         Rule(EOwnerRule::Caller, true), 0, 0, ""},
        {"a folder stays", EPlanted::Folder, O_RDWR, Rule(EOwnerRule::Caller, true), EISDIR},
        {"nothing: made", EPlanted::Nothing, O_RDWR, Rule(EOwnerRule::Caller, true), 0, 0, ""},
        {"nothing, nothing made", EPlanted::Nothing, O_RDWR, Rule(EOwnerRule::Caller, false),
         ENOENT},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new name for each case, because refused entries stay in the folder and would meet the
        // next case.
        const std::string path = m_shared + "/name" + std::to_string(++n);
        Plant(c.planted, path);
        errno = 0;
        const int fd = OpenSafeFile(path, c.flags, c.rule);
        if (c.error != 0)
        {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, c.error);
        }
        else
        {
            ASSERT_GE(fd, 0) << errno;
            struct stat st
            {
            };
            // fstat looks at what was actually opened, whatever the name may lead to by now.
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_uid, c.owner);
            // Files of root's were made by this open, so they have the rule's 0640. Nobody's
            // shared file keeps the mode its owner gave it.
            if (c.owner == 0)
            {
                EXPECT_EQ(st.st_mode & 07777, 0640u); // exactly the mode asked for
            }
            close(fd);
            // Reading by name shows that the path leads to the new file and not to the entry that
            // was replaced.
            EXPECT_EQ(ReadFileText(path), c.content);
        }
        EXPECT_EQ(ReadFileText(m_victim), "root's");
    }
    // What another name of nobody's file holds stays as it was.
    EXPECT_EQ(ReadFileText(m_shared + "/nobody's"), "nobody's");
}

TEST_F(SafeFilesTest, NewFilesAndFoldersGetExactlyTheirModeAndGroup)
{
    // This umask would turn 0660 into 0600 and 03770 into a folder closed to its group, if the
    // modes were left to the creating call.
    const mode_t old = umask(0077);
    CFileRule file;
    file.create = true;
    file.mode = 0660;
    file.group = NOBODY;
    const int fd = OpenSafeFile(m_shared + "/file", O_RDWR, file);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string folder = m_shared + "/folder";
    const std::string inner = m_machine.Path("a");
    ASSERT_TRUE(MakeSafeFolder(folder, CFolderRule{03770, NOBODY}));
    // Put back before the next call, so the nested folders are made under the test run's own
    // umask.
    umask(old);
    // None of the three levels exists yet. Only the last gets 0700; the table expects 0755 for the
    // two parents.
    ASSERT_TRUE(EnsureLinuxFolder(inner + "/b/c", 0700));
    struct Case
    {
        std::string path;
        mode_t mode;
        gid_t group;
    };
    const Case cases[] = {
        {m_shared + "/file", 0660, NOBODY},
        {folder, 03770, NOBODY},
        // Missing parents are made as ordinary folders, not with the mode of the last level.
        {inner, 0755, 0},
        {inner + "/b", 0755, 0},
        {inner + "/b/c", 0700, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        struct stat st
        {
        };
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, c.group);
    }
}

// A folder may be stricter than the rule but not looser. 0700 passes a rule of 0755, while 0775
// fails for its extra group write bit. Under 01777 the mode 0777 fails the other way round,
// because the sticky bit is missing. Owner and, where the rule names one, group must match too.
TEST_F(SafeFilesTest, AFolderInPlaceIsTakenOnlyWhenNobodyElseCanChangeIt)
{
    struct Case
    {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool link;
        CFolderRule rule;
        int error; // 0: accepted
    };
    const CFolderRule own{0755};
    const CFolderRule everyone{01777};
    const CFolderRule members{03770, NOBODY};
    const Case cases[] = {
        {"root's", 0, 0, 0755, false, own, 0},
        {"root's, stricter", 0, 0, 0700, false, own, 0},
        {"root's, others write", 0, 0, 0775, false, own, EACCES},
        {"root's, everybody writes", 0, 0, 01777, false, own, EACCES},
        {"another user's", NOBODY, NOBODY, 0755, false, own, EACCES},
        {"a link to root's", 0, 0, 0755, true, own, ELOOP},
        {"sticky for everyone", 0, 0, 01777, false, everyone, 0},
        {"everyone writes, not sticky", 0, 0, 0777, false, everyone, EACCES},
        {"the group's", 0, NOBODY, 03770, false, members, 0},
        {"another group's", 0, 0, 03770, false, members, EACCES},
        {"another user's, sticky", NOBODY, NOBODY, 01777, false, everyone, EACCES},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string real = m_machine.Path("real" + std::to_string(++n));
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(chown(real.c_str(), c.owner, c.group), 0);
        // Sets the exact mode, including setgid and sticky, on a folder that began as 0700.
        ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        std::string path = real;
        // The folder behind the link would be accepted by itself, so ELOOP is due to the link
        // alone.
        if (c.link)
        {
            path = m_machine.Path("link" + std::to_string(n));
            ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
        }
        errno = 0;
        EXPECT_EQ(CheckSafeFolder(path, c.rule), c.error == 0);
        // Making must agree with checking when something is already there. The errno compared
        // below is the one this second call leaves.
        EXPECT_EQ(MakeSafeFolder(path, c.rule), c.error == 0);
        if (c.error != 0)
        {
            EXPECT_EQ(errno, c.error);
        }
        // Nothing was changed on what was found.
        struct stat st
        {
        };
        // The real folder is examined, not the link, so a change made through the link would show
        // as well.
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
    }
}
