/*
 * Checks the password hashes and the user database built on them, from single hash texts up to
 * whole files. Users travel as tab-separated lines of name, password, level and description, both
 * in the file and in the calls that add or update them. The fixture writes such text to a file
 * under a temporary machine root and loads a manager from it. Results are then read back through
 * Login, GetUser, the saved file or the log. The number of hash rounds comes from a machine
 * setting, which has to be in place before the first hash is made.
 */
#include "FileText.h"
#include "PlantedFile.h"
#include "TempMachine.h"
#include "common/log/Log.h"
#include "common/model/QVUser.h"
#include "common/users/PasswordHash.h"
#include "common/users/UserManager.h"
#include "platform/files/MachineRoot.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

class UserManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Cheap hashes for the test; a stored hash carries its own count anyway.
        ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "1000"));
    }
    std::string FilePath() const { return m_machine.Path("Users.dat"); }

    // A database loaded from the given file text.
    std::unique_ptr<CUserManager> LoadFrom(const std::string& text)
    {
        // Replaces the file of an earlier call in the same test, which managers loaded before do
        // not notice until they load again.
        WriteFileText(FilePath(), text);
        auto users = std::make_unique<CUserManager>(FilePath());
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_TRUE(users->Load());
        return users;
    }

    // Walks the indexes from 0 until GetUser answers FALSE, so the list's order is kept, and tests
    // can compare by position.
    std::vector<CQVUser> AllUsers(CUserManager& users)
    {
        std::vector<CQVUser> all;
        CQVUser u;
        for (int i = 0; users.GetUser(i, u); ++i)
            all.push_back(u);
        return all;
    }

    // Built before SetUp runs, so the setting lands in this temporary root. Each test has its own
    // fixture object and therefore starts without a users file.
    CTempMachine m_machine;
};

TEST(PasswordHashTest, HashesAreSaltedAndVerified)
{
    CTempMachine machine;
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "1000"));
    const std::string a = HashPassword("secret");
    const std::string b = HashPassword("secret");
    EXPECT_NE(a, b) << "each hash has its own salt";
    // The count of rounds stands in the text itself. That is why a later change of the setting
    // cannot make an old hash unusable.
    EXPECT_EQ(a.rfind("$pbkdf2-sha256$1000$", 0), 0u) << a;
    EXPECT_TRUE(IsPasswordHash(a));
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_TRUE(VerifyPassword("secret", b));
    EXPECT_FALSE(VerifyPassword("Secret", a));
    EXPECT_FALSE(VerifyPassword("", a));
    // An empty password is hashed like another one and is not a special case that matches
    // everything, as the line before shows.
    EXPECT_TRUE(VerifyPassword("", HashPassword("")));
    // A stored hash keeps its count when the setting changes.
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "2000"));
    EXPECT_TRUE(VerifyPassword("secret", a));
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "5"));
    EXPECT_EQ(GetPasswordHashIterations(), 1000u) << "never below the minimum";
}

TEST(PasswordHashTest, TextsThatAreNotHashes)
{
    CTempMachine machine;
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "1000"));
    const std::string good = HashPassword("x");
    // The text has the form "$pbkdf2-sha256$1000$salt$key", so the last dollar sign separates the
    // key from the rest.
    const size_t lastDollar = good.rfind('$');
    // The start "$pbkdf2-sha256$" has 15 characters, so with the count 1000 a search from 16 finds
    // the dollar sign at 19, and one further begins the salt. Those entries swap the count alone.
    // In the last entry, substr(15) keeps everything after the method name. Each text thus has one
    // defect in an otherwise good hash, or is no hash at all.
    const std::string bad[] = {
        "",
        "secret",
        "$pbkdf2-sha256$",
        "$pbkdf2-sha256$0$" + good.substr(good.find('$', 16) + 1),
        "$pbkdf2-sha256$abc$" + good.substr(good.find('$', 16) + 1),
        good.substr(0, lastDollar),                  // no key
        good.substr(0, lastDollar + 1) + "AAAA",     // key of the wrong size
        good.substr(0, lastDollar + 1) + "!!!!!!!!", // not base64
        "$pbkdf2-sha1$" + good.substr(15),
    };
    for (const auto& text : bad)
    {
        EXPECT_FALSE(IsPasswordHash(text)) << text;
        // Uses the right password on purpose: a damaged hash has to be refused whatever is typed.
        EXPECT_FALSE(VerifyPassword("x", text)) << text;
    }
}

namespace
{
// A well-formed hash of the password that claims the given count of rounds.
std::string WithRounds(const std::string& hash, unsigned long rounds)
{
    // Keeps the 15 characters up to the count, puts in the new number and goes on from the next
    // dollar sign: with rounds 1, "$pbkdf2-sha256$1000$salt$key" becomes
    // "$pbkdf2-sha256$1$salt$key". The key is not computed again, so the result is good in form
    // but does not fit the password.
    const size_t start = std::string("$pbkdf2-sha256$").size();
    return hash.substr(0, start) + std::to_string(rounds) + hash.substr(hash.find('$', start));
}
} // namespace

TEST(PasswordHashTest, OnlyTheRoundsANewHashMayHaveMakeAStoredHash)
{
    CTempMachine machine;
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "1000"));
    const std::string hash = HashPassword("x");
    // Both limits belong to the valid range, so the rows stand on them and one beyond: 999 is
    // refused and the minimum taken, the maximum taken and one more refused.
    struct
    {
        unsigned long rounds;
        bool valid;
    } const rows[] = {
        {1, false},
        {999, false},
        {PASSWORD_HASH_MIN_ITERATIONS, true},
        {600000, true},
        {PASSWORD_HASH_MAX_ITERATIONS, true},
        {PASSWORD_HASH_MAX_ITERATIONS + 1ul, false},
        {100000000, false},
    };
    for (const auto& row : rows)
    {
        const std::string text = WithRounds(hash, row.rounds);
        EXPECT_EQ(IsPasswordHash(text), row.valid) << text;
        // The form is recognised even when the count is out of range. This lets a caller tell a
        // bad hash from a clear password, which would otherwise be hashed and accepted.
        EXPECT_TRUE(LooksLikePasswordHash(text)) << text;
    }
    // The setting for new hashes is kept within the same range.
    ASSERT_TRUE(SetMachineSetting("PasswordHashIterations", "20000000"));
    EXPECT_EQ(GetPasswordHashIterations(), PASSWORD_HASH_MAX_ITERATIONS);
    EXPECT_FALSE(LooksLikePasswordHash("secret"));
}

TEST_F(UserManagerTest, AStoredHashWithRoundsOutsideTheRangeIsAnInvalidEntry)
{
    const std::string good = HashPassword("pw");
    const std::string cheap = WithRounds(good, 1);
    const std::string costly = WithRounds(good, 100000000);
    // In the file: the line is left out, never taken for a clear password.
    auto users =
        LoadFrom("ok\t" + good + "\t3\t\ncheap\t" + cheap + "\t3\t\ncostly\t" + costly + "\t3\t\n");
    const auto all = AllUsers(*users);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].GetName(), "ok");
    // If the line had been read as a clear password, the hash text itself would now log in. The
    // answer 0 shows that it was not.
    EXPECT_EQ(users->Login("cheap", cheap), 0);
    EXPECT_EQ(users->Login("ok", "pw"), 3);
    // Given over RPC as a hash: refused as well.
    EXPECT_FALSE(users->AddUser("cheap\t" + cheap + "\t3\t"));
    EXPECT_FALSE(users->UpdateUser("ok\t" + costly + "\t3\t"));
    // The refused update must leave the old password in force.
    EXPECT_EQ(users->Login("ok", "pw"), 3);
    EXPECT_EQ(AllUsers(*users).size(), 1u);
}

TEST_F(UserManagerTest, OldClearTextFileIsLoadedTrimmedAndHashedAtTheNextSave)
{
    // Covers what old files contain: blanks around a line, CRLF endings, an empty line, a line of
    // blanks, a missing description, an empty password, and a last line without an end. Three
    // users have to come out of the five lines.
    auto users = LoadFrom("  Admin\tsecret\t3\tThe administrator  \r\n"
                          "\r\n"
                          "   \r\n"
                          "reader\tread pw\t1\t\r\n"
                          "viewer\t\t1");
    const auto all = AllUsers(*users);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].GetName(), "Admin");
    EXPECT_EQ(all[0].GetDescription(), "The administrator");
    EXPECT_EQ(all[2].GetName(), "viewer");
    for (const auto& u : all)
        EXPECT_TRUE(IsPasswordHash(u.GetPassword())) << "no clear password in memory either";
    EXPECT_EQ(users->Login("Admin", "secret"), 3);
    EXPECT_EQ(users->Login("reader", "read pw"), 1);
    EXPECT_EQ(users->Login("viewer", ""), 1) << "an empty password stays valid as before";
    // Loading hashes the passwords in memory while the file still has them in clear. The modified
    // flag is what makes the next Save replace them.
    EXPECT_TRUE(users->IsModified()) << "the clear passwords still wait on disk";

    ASSERT_TRUE(users->Save());
    EXPECT_FALSE(users->IsModified());
    const std::string file = ReadFileText(FilePath());
    EXPECT_EQ(file.find("secret"), std::string::npos) << file;
    EXPECT_EQ(file.find("read pw"), std::string::npos) << file;
    EXPECT_NE(file.find("Admin\t$pbkdf2-sha256$"), std::string::npos);
    EXPECT_NE(file.find("\t3\tThe administrator\r\n"), std::string::npos);
    // The keyword struct is needed because a function of the same name hides the type.
    struct stat st
    {
    };
    ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
    // Only the owner may read or write the file, as it holds the password hashes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CUserManager again(FilePath());
    ASSERT_TRUE(again.Load());
    EXPECT_FALSE(again.IsModified()) << "a file of hashes needs no save";
    EXPECT_EQ(again.Login("admin", "secret"), 3);
    EXPECT_EQ(again.Login("reader", "read pw"), 1);
}

TEST_F(UserManagerTest, LoginRules)
{
    // Two names that differ only in case. Login ignores case and stops at the first match, so
    // "admin" with "other" is refused although the second line has exactly that password.
    auto users = LoadFrom("Admin\tPw\t3\t\nadmin\tother\t1\t\nguest\tg\t1\t\n");
    struct Case
    {
        const char* name;
        const char* password;
        // What Login returns: the user's level, or 0 for a refused login.
        LONG level;
    };
    const Case cases[] = {
        {"Admin", "Pw", 3},    {"ADMIN", "Pw", 3}, // name without regard to case
        {"Admin", "pw", 0},                        // password exactly
        {"admin", "other", 0},                     // the first user of that name only
        {"", "", 0},           {"nobody", "Pw", 0}, {"guest", "g", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(users->Login(c.name, c.password), c.level) << c.name << "/" << c.password;
}

TEST_F(UserManagerTest, EditingComparesNamesExactly)
{
    auto users = LoadFrom("Admin\tpw\t3\tfirst\n");
    // The clear password of the file leaves the list marked as modified. Saving first gives the
    // test a clean flag to watch.
    users->Save();
    ASSERT_FALSE(users->IsModified());
    // Accepted beside "Admin", since editing tells the two apart. Login with either spelling still
    // reaches the first one.
    EXPECT_TRUE(users->AddUser("admin\tlower\t1\tsecond"));
    EXPECT_TRUE(users->IsModified());
    EXPECT_FALSE(users->AddUser("Admin\tx\t3\tthird"));
    EXPECT_EQ(AllUsers(*users).size(), 2u);

    EXPECT_TRUE(users->UpdateUser("admin\tnewpw\t2\tchanged"));
    auto all = AllUsers(*users);
    EXPECT_EQ(all[0].GetDescription(), "first");
    EXPECT_EQ(all[1].GetDescription(), "changed");
    EXPECT_EQ(all[1].GetLevel(), 2);
    EXPECT_EQ(users->Login("Admin", "pw"), 3) << "Login still finds the first one";
    EXPECT_FALSE(users->UpdateUser("ADMIN\tx\t3\t"));

    // A hash given back unchanged (as the user list hands it out) is kept.
    CQVUser admin;
    ASSERT_TRUE(users->GetUser(0, admin));
    admin.SetDescription("edited");
    std::string text;
    ASSERT_TRUE(admin.ToString(text));
    // The text carries the stored hash in the password field. If the update hashed it once more,
    // the login with "pw" below would fail.
    ASSERT_TRUE(users->UpdateUser(text));
    EXPECT_EQ(users->Login("Admin", "pw"), 3);
    ASSERT_TRUE(users->GetUser(0, admin));
    EXPECT_EQ(admin.GetDescription(), "edited");

    EXPECT_FALSE(users->RemoveUser("ADMIN"));
    EXPECT_TRUE(users->RemoveUser("admin"));
    EXPECT_FALSE(users->RemoveUser("admin"));
    all = AllUsers(*users);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].GetName(), "Admin");
    CQVUser none;
    // The one remaining user has index 0, so 1 is just past the end; a negative index has to be
    // refused as well.
    EXPECT_FALSE(users->GetUser(1, none));
    EXPECT_FALSE(users->GetUser(-1, none));
}

TEST_F(UserManagerTest, FieldsThatWouldSplitALineAreRefused)
{
    auto users = LoadFrom("Admin\tpw\t3\t\n");
    // Breaks in the name (adding only: an update needs the existing name) and in the
    // other fields (adding a new user and updating Admin).
    for (const std::string& name :
         {std::string("bad\rname"), std::string("na\0me", 5), std::string("line\n")})
        EXPECT_FALSE(users->AddUser(name + "\tpw\t3\td")) << name;
    // Each text begins with the tab after the name, so it can be put behind a new name or an
    // existing one. The entry with a NUL gives its length of 8, because the literal would
    // otherwise end at the NUL.
    const std::string badFields[] = {
        "\tp\nw\t3\td",
        "\tpw\t3\tdesc\r\n",
        "\tpw\t3\tde\vsc",
        std::string("\tp\0w\t3\td", 8),
    };
    for (const auto& fields : badFields)
    {
        EXPECT_FALSE(users->AddUser("new" + fields));
        EXPECT_FALSE(users->UpdateUser("Admin" + fields));
    }
    EXPECT_EQ(AllUsers(*users).size(), 1u);
    EXPECT_EQ(users->Login("Admin", "pw"), 3);
    // A tab never reaches a field: it ends it.
    EXPECT_TRUE(users->AddUser("tab\tpa\tss\t3"));
    // The added line splits into name "tab", password "pa", level "ss" and description "3". A
    // level that is not a number becomes 0.
    CQVUser tab;
    ASSERT_TRUE(users->GetUser(1, tab));
    EXPECT_EQ(tab.GetLevel(), 0);
    EXPECT_EQ(tab.GetDescription(), "3");

    // A line of an old file with a vertical tab inside is left out, not written back
    // broken.
    auto old = LoadFrom("good\tpw\t3\td\nbad\tp\vw\t3\td\n");
    ASSERT_EQ(AllUsers(*old).size(), 1u);
    // This save does write, because the clear password of the good line marked the list as
    // modified at loading.
    ASSERT_TRUE(old->Save());
    EXPECT_EQ(ReadFileText(FilePath()).find("bad"), std::string::npos);
}

TEST_F(UserManagerTest, MissingAndEmptyFiles)
{
    auto users = LoadFrom("Admin\tpw\t3\t\n");
    std::filesystem::remove(FilePath());
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(users->Login("Admin", "pw"), 3) << "the current list stays";

    // An empty file is a valid list of no users and replaces the current one, unlike a missing
    // file, which leaves it alone.
    WriteFileText(FilePath(), "");
    EXPECT_TRUE(users->Load());
    EXPECT_EQ(AllUsers(*users).size(), 0u);
    EXPECT_FALSE(users->IsModified());
}

TEST_F(UserManagerTest, SaveWithoutChangesWritesNothing)
{
    auto users = LoadFrom("Admin\tpw\t3\t\n");
    ASSERT_TRUE(users->Save());
    // With the file gone, a second write would bring it back, so its absence proves that Save did
    // nothing.
    std::filesystem::remove(FilePath());
    EXPECT_TRUE(users->Save());
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(UserManagerTest, FailedSaveSaysSoAndKeepsTheChanges)
{
    // The folder is missing: the temporary file cannot be created.
    CUserManager lost(m_machine.Path("missing/Users.dat"));
    ASSERT_TRUE(lost.AddUser("Admin\tpw\t3\t"));
    EXPECT_FALSE(lost.Save());
    EXPECT_TRUE(lost.IsModified());

    // The rename fails (a folder stands where the file goes): the old state stays and no
    // temporary file is left behind.
    const std::string blocked = m_machine.Path("Blocked.dat");
    std::filesystem::create_directory(blocked);
    // Something inside the folder shows afterwards that the failed save did not touch it.
    std::filesystem::create_directory(blocked + "/keep");
    CUserManager users(blocked);
    ASSERT_TRUE(users.AddUser("Admin\tpw\t3\t"));
    EXPECT_FALSE(users.Save());
    EXPECT_TRUE(users.IsModified());
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/keep"));
    int others = 0;
    // Looks for leftovers named after the target with a dot and more behind it. The folder itself
    // lacks that last dot and is not counted.
    for (const auto& entry : std::filesystem::directory_iterator(m_machine.Root()))
        others += entry.path().filename().string().rfind("Blocked.dat.", 0) == 0;
    EXPECT_EQ(others, 0);

    // Once the way is free the same data is written.
    std::filesystem::remove_all(blocked);
    // The failed attempt left the flag set; otherwise this call would take the list as unchanged
    // and write nothing.
    EXPECT_TRUE(users.Save());
    EXPECT_FALSE(users.IsModified());
    CUserManager back(blocked);
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.Login("Admin", "pw"), 3);
}

TEST_F(UserManagerTest, ConcurrentLoginsAndEdits)
{
    auto users = LoadFrom("Admin\tpw\t3\t\n");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Logins and additions overlap on one manager. The names, such as "u2_4", are unique, so no
    // addition may be refused as a duplicate. 4 threads with 5 users each and the Admin make 21.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 5; ++i)
                {
                    if (users->Login("Admin", "pw") != 3)
                        ++failures;
                    const std::string name = "u" + std::to_string(t) + "_" + std::to_string(i);
                    if (!users->AddUser(name + "\tp\t1\t"))
                        ++failures;
                }
            });
    for (auto& th : threads)
        th.join();
    // The counter is read after the joins, when no thread can raise it further.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(AllUsers(*users).size(), 21u);
    ASSERT_TRUE(users->Save());
    CUserManager back(FilePath());
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(AllUsers(back).size(), 21u);
}

TEST_F(UserManagerTest, FileLivesInTheInstallationsConfigFolder)
{
    // The C: drive stands for the root, and backslashes become slashes. A drive that has no folder
    // gives an empty path instead of a guess.
    EXPECT_EQ(CUserManager::UsersFilePath("C:\\opt\\quillorvane\\"),
              "/opt/quillorvane/Config/Users.dat");
    EXPECT_EQ(CUserManager::UsersFilePath("Q:\\nowhere"), "");
}

namespace
{
class CLogLines final : public ILogWindow
{
  public:
    void AddLine(const std::string& line) override { m_lines.push_back(line); }
    // Matches the level and the beginning of the message, so a check need not give the whole text.
    bool Has(const std::string& level, const std::string& text) const
    {
        for (const auto& l : m_lines)
            if (l.find("\t" + level + "\t" + text) != std::string::npos)
                return true;
        return false;
    }
    // Open to the tests, which search all lines for a password and empty the list between rounds.
    std::vector<std::string> m_lines;
};
} // namespace

TEST_F(UserManagerTest, FailuresAreLogged)
{
    CLogLines log;
    std::string error;
    ASSERT_TRUE(LogInit("QuillorvaneSrv", nullptr, &log, &error)) << error;

    CUserManager users(FilePath());
    EXPECT_FALSE(users.Load());
    EXPECT_TRUE(log.Has("CRITICAL", "Failed to load the user database."));
    // A file with nothing but a line end loads well and earns only a warning, unlike the missing
    // file before.
    WriteFileText(FilePath(), "\n");
    EXPECT_TRUE(users.Load());
    EXPECT_TRUE(log.Has("WARNING", "User list is empty!"));
    // Lines are counted from 0 and empty ones count too, so the bad entry behind the empty line is
    // number 1. In the next text the bad hash follows one user and two empty lines and is number
    // 3.
    WriteFileText(FilePath(), "\nbad\tp\vw\t3\t\nok\tpw\t3\t\n");
    EXPECT_TRUE(users.Load());
    EXPECT_TRUE(log.Has("CRITICAL", "Invalid line (1) in user database!"));
    WriteFileText(FilePath(),
                  "ok\tpw\t3\t\n\n\ncheap\t" + WithRounds(HashPassword("pw"), 1) + "\t3\t\n");
    EXPECT_TRUE(users.Load());
    EXPECT_TRUE(log.Has("CRITICAL", "Invalid line (3) in user database!"));

    CUserManager noFolder(m_machine.Path("missing/Users.dat"));
    // Without a change Save would have nothing to do and would not reach the missing folder.
    noFolder.AddUser("a\tb\t3\t");
    EXPECT_FALSE(noFolder.Save());
    EXPECT_TRUE(log.Has("CRITICAL", "Failed to create user database."));
    std::filesystem::create_directories(m_machine.Path("dir.dat/x"));
    CUserManager isFolder(m_machine.Path("dir.dat"));
    isFolder.AddUser("a\tb\t3\t");
    EXPECT_FALSE(isFolder.Save());
    EXPECT_TRUE(log.Has("CRITICAL", "Error when saving user database: Is a directory"));
    for (const auto& line : log.m_lines)
        EXPECT_EQ(line.find("pw"), std::string::npos) << "no password in the log: " << line;
    // The log must let go of the window before the local object is destroyed.
    LogInit("QuillorvaneSrv", nullptr, nullptr, nullptr);
}

TEST_F(UserManagerTest, AFifoOrAFolderInPlaceOfTheFileNeitherBlocksNorEmptiesTheList)
{
    // A folder of the installation that lets another user write in it.
    const std::string folder = m_machine.Path("conf");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir takes the process's umask off the mode, so the rights for other users are set again
    // here. The root needs to be passable as well, or that user could not reach the folder.
    chmod(folder.c_str(), 0777);
    chmod(m_machine.Root().c_str(), 0755);
    const std::string file = folder + "/Users.dat";
    CLogLines log;
    std::string error;
    ASSERT_TRUE(LogInit("QuillorvaneSrv", nullptr, &log, &error)) << error;
    // Both kinds are tried because they fail differently: opening a FIFO for reading can wait for
    // a writer without end, while a folder opens but cannot be read as a file.
    for (const EPlanted what : {EPlanted::Fifo, EPlanted::Folder})
    {
        SCOPED_TRACE(what == EPlanted::Fifo ? "FIFO" : "folder");
        WriteFileText(file, "admin\tsecret\t3\tthe administrator\r\n");
        CUserManager users(file);
        ASSERT_TRUE(users.Load());
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_TRUE(PlantAsNobody(file, what));
        // Starts as TRUE, so the check below passes only if Load really came back with FALSE.
        BOOL loaded = TRUE;
        // The time limit turns a Load that hangs on the FIFO into a failed check instead of a test
        // run that stands still.
        EXPECT_TRUE(ReturnsWithin([&] { loaded = users.Load(); }, file));
        EXPECT_FALSE(loaded);
        // The list loaded before the swap has to stay, or users could be locked out by replacing
        // the file.
        EXPECT_EQ(users.Login("admin", "secret"), 3);
        EXPECT_TRUE(log.Has("CRITICAL", "Failed to load the user database."));
        // Otherwise the message of the first round would satisfy the check in the second.
        log.m_lines.clear();
        // unlink does not remove a folder, so each kind has its own call. The path has to be free
        // for the next round's file.
        if (what == EPlanted::Fifo)
            unlink(file.c_str());
        else
            rmdir(file.c_str());
    }
    LogInit("QuillorvaneSrv", nullptr, nullptr, nullptr);
}
