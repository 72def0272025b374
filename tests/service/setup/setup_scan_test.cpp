// The setup scans on a machine root of their own: the maker's other programs, the program
// of a document type, the mail client, the search for a program, and the Run keys of the
// machine and of the interactive user, whose hive is loaded only for the read.
#include "FileText.h"
#include "TempMachine.h"
#include "collections/LogLines.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Registry.h"
#include "service/setup/QVSetup.h"
#include "service/setup/UserHive.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Runs the setup scans against files and registry keys that each test builds for itself.
// SetupScanTest maps the drives, creates a few programs and offers helpers for default values and
// document classes; a test then adds what its scan should find and compares the list, the result
// and the log lines. UserRunKeyTest builds on it with a profile for an interactive user, so that
// EnumRunKey has to go through that user's hive. Those tests need root.
constexpr uid_t NOBODY_UID = 65534;

// An environment variable for one test.
class CScopedEnv
{
  public:
    // The old value is copied before setenv, because the pointer from getenv may not outlive the
    // change. An unset variable leaves m_old without a value, which the destructor tells apart
    // from a variable set to an empty text.
    CScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* m_name;
    std::optional<std::string> m_old;
};

class SetupScanTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_d = m_machine.Path("d");
        fs::create_directories(m_d);
        // C: is the whole Linux file system and D: a folder within it, so a file under m_d lies on
        // both drives.
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
        ASSERT_TRUE(SetMachineSetting("SystemFolder", "D:\\sys"));
        ASSERT_TRUE(SetMachineSetting("WindowsFolder", "D:\\win"));
        Make("apps/editor.exe", "MZ");
        Make("apps/mailer.exe", "MZ");
        Make("apps/my viewer.exe", "MZ");
        // A Linux program: executable, with an ELF header and no extension. The literal is split
        // after \x7f because a hex escape takes in every hex digit that follows, and E is one.
        Make("apps/daemon",
             std::string("\x7f"
                         "ELF\x02\x01\x01",
                         7),
             0755);
        Make("apps/cmd.exe", "MZ");
        Make("docs/notes.txt", "notes");
        Make("sys/sysedit.exe", "MZ");
    }

    void Make(const std::string& relative, const std::string& content = "MZ", mode_t mode = 0644)
    {
        const std::string path = m_d + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, content);
        // Setting the mode explicitly makes it independent of the umask. A failed ASSERT ends only
        // this helper; the calling test goes on.
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }

    static void SetDefault(HKEY root, const std::string& key, const std::string& value)
    {
        CRegKey k;
        ASSERT_EQ(ERROR_SUCCESS, k.Create(root, key, KEY_ALL_ACCESS));
        // The empty name stands for the default value of the key.
        ASSERT_EQ(ERROR_SUCCESS, k.SetStringValue("", value));
    }
    // Builds the two steps of the lookup: the extension key's default value names the class, and
    // the class holds the open command. With an empty command the second key is not made, which
    // gives a class that cannot be opened.
    static void SetClass(const std::string& extension, const std::string& docClass,
                         const std::string& command)
    {
        SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + extension, docClass);
        if (!command.empty())
            SetDefault(HKEY_LOCAL_MACHINE,
                       "SOFTWARE\\Classes\\" + docClass + "\\shell\\open\\command", command);
    }

    CTempMachine m_machine;
    CLogLines m_log;
    std::string m_d;
};

TEST_F(SetupScanTest, SuiteProgramsInTheirOrder)
{
    std::vector<std::string> list;
    // A missing suite is not a failure: the call succeeds with an empty list.
    EXPECT_TRUE(EnumSuitePrograms(list));
    EXPECT_TRUE(list.empty()); // no suite installed
    CRegKey suite;
    ASSERT_EQ(ERROR_SUCCESS, suite.Create(HKEY_LOCAL_MACHINE, SUITE_KEY));
    // The stored folder ends in two backslashes, while the paths expected below have just one
    // before the file name.
    ASSERT_EQ(ERROR_SUCCESS, suite.SetStringValue(SUITE_FOLDER_VALUE, "D:\\suite\\\\"));
    Make("suite/VessMgr.exe");
    Make("suite/Quenlast.exe");
    Make("suite/Tellwick.exe");
    // A Linux program without extension answers to its ".exe" name.
    Make("suite/Drosset", "#!/bin/sh\n", 0755);
    Make("suite/Pelmark.txt");
    EXPECT_TRUE(EnumSuitePrograms(list));
    // This order is neither that of creation nor alphabetical, so it has to come from the scan
    // itself and not from the folder. Pelmark.txt is no program and stays out.
    EXPECT_EQ((std::vector<std::string>{"Solvendarine Manager\tD:\\suite\\Tellwick.exe",
                                        "Solvendarine Manager\tD:\\suite\\Quenlast.exe",
                                        "Solvendarine Manager\tD:\\suite\\Drosset.exe",
                                        "Solvendarine Manager\tD:\\suite\\VessMgr.exe"}),
              list);
}

TEST_F(SetupScanTest, TheProgramOfADocumentType)
{
    const CScopedEnv apps("APPS", "D:\\apps");
    const CScopedEnv shell("ComSpec", "D:\\apps\\cmd.exe");
    // The commands vary in how the program is written: unquoted and ending at the blank, quoted
    // with a blank inside, with an environment variable, and as a bare name that is found in the
    // system folder.
    SetClass(".txt", "txtfile", "D:\\apps\\editor.exe %1");
    SetClass(".view", "viewfile", "\"D:\\apps\\my viewer.exe\" \"%1\"");
    SetClass(".env", "envfile", "\"%APPS%\\editor.exe\" \"%1\"");
    SetClass(".rel", "relfile", "sysedit \"%1\"");
    SetClass(".nocmd", "nocmdfile", "");
    // Adding 1 to the pointer skips the dot, so ".PIF" gets the class "PIFfile". The command
    // starts the document itself and names no other program.
    for (const char* ext : {".exe", ".PIF", ".scr", ".bat"})
        SetClass(ext, std::string(ext + 1) + "file", "\"%1\" %*");
    const struct
    {
        const char* extension;
        BOOL found;
        const char* program;
    } cases[] = {
        {".txt", TRUE, "D:\\apps\\editor.exe"},
        {".view", TRUE, "D:\\apps\\my viewer.exe"},
        {".env", TRUE, "D:\\apps\\editor.exe"},
        {".rel", TRUE, "D:\\sys\\sysedit.exe"},
        // Documents that run by themselves: programs need nothing, scripts the interpreter.
        {".exe", TRUE, ""},
        {".PIF", TRUE, ""},
        {".scr", TRUE, ""},
        {".bat", TRUE, "D:\\apps\\cmd.exe"},
        {".nocmd", FALSE, ""},
        {".unknown", FALSE, ""},
    };
    for (const auto& k : cases)
    {
        // The old text shows that the call empties the path when there is nothing to report.
        std::string path = "stale";
        EXPECT_EQ(k.found, GetExtensionProgram(k.extension, path, MAX_PATH)) << k.extension;
        EXPECT_EQ(k.program, path) << k.extension;
    }
    // A buffer keeps one character less than its size.
    std::string cut;
    // Size 8 leaves room for seven characters, exactly "D:\apps". The cut path still counts as
    // found.
    EXPECT_TRUE(GetExtensionProgram(".txt", cut, 8));
    EXPECT_EQ("D:\\apps", cut);
    // Missing keys are no errors worth a line.
    EXPECT_EQ(0, m_log.Count("Failed to open"));
}

TEST_F(SetupScanTest, TheMailClient)
{
    std::string path;
    EXPECT_FALSE(GetMailClient(path, MAX_PATH));
    EXPECT_EQ(1, m_log.Count("RegOpenKeyEx failed. ret=2"));
    // The lookup takes two steps with a log line for each: first the default value naming the
    // client, then that client's open command. Here the first succeeds and the second finds no
    // key; code 2 means not found.
    SetDefault(HKEY_LOCAL_MACHINE, MAIL_CLIENTS_KEY, "Mailer");
    EXPECT_FALSE(GetMailClient(path, MAX_PATH));
    EXPECT_EQ(1, m_log.Count("RegOpenKeyEx<2> failed. ret=2"));
    SetDefault(HKEY_LOCAL_MACHINE, std::string(MAIL_CLIENTS_KEY) + "\\Mailer\\shell\\open\\command",
               "\"D:\\apps\\mailer.exe\" -compose");
    // The quotes are removed and the arguments after them dropped.
    EXPECT_TRUE(GetMailClient(path, MAX_PATH));
    EXPECT_EQ("D:\\apps\\mailer.exe", path);
}

TEST_F(SetupScanTest, SearchExecutablePathLooksInEachPlaceInTurn)
{
    // The same program in every place; each is taken away once found.
    const struct
    {
        const char* linuxFile;
        const char* found;
    } places[] = {{"sys/tool.exe", "D:\\sys\\tool.exe"},
                  {"win/System/tool.exe", "D:\\win\\System\\tool.exe"},
                  {"win/tool.exe", "D:\\win\\tool.exe"},
                  {"path1/tool.exe", "D:\\path1\\tool.exe"},
                  {"path2/tool.exe", "D:\\path2\\tool.exe"}};
    for (const auto& p : places)
        Make(p.linuxFile);
    // The missing folder and the empty element must be passed over. The two real folders are given
    // as Linux paths and come back as D: paths, although C: covers them too.
    const CScopedEnv path("PATH", "/nowhere::" + m_d + "/path1:" + m_d + "/path2");
    CRegKey appPath;
    ASSERT_EQ(ERROR_SUCCESS,
              appPath.Create(HKEY_LOCAL_MACHINE, std::string(APP_PATHS_KEY) + "\\tool.exe"));
    // Taken as it is, without looking at the file.
    ASSERT_EQ(ERROR_SUCCESS, appPath.SetStringValue("", "E:\\elsewhere\\tool.exe"));
    // Deleting each hit makes the next search fall through to the following place, so the table's
    // order is the search order: system folder, System below the Windows folder, Windows folder,
    // then PATH from left to right.
    for (const auto& p : places)
    {
        std::string name = "tool";
        EXPECT_TRUE(SearchExecutablePath(name)) << p.found;
        EXPECT_EQ(p.found, name);
        fs::remove(m_d + "/" + p.linuxFile);
    }
    // All five files are gone, so the App Paths entry is the last place left.
    std::string name = "tool";
    EXPECT_TRUE(SearchExecutablePath(name));
    EXPECT_EQ("E:\\elsewhere\\tool.exe", name);
    ASSERT_EQ(ERROR_SUCCESS, appPath.SetStringValue("", std::string(300, 'x')));
    name = "tool";
    EXPECT_FALSE(SearchExecutablePath(name));
    // The failed search still leaves its mark on the name: the added ".exe" stays.
    EXPECT_EQ("tool.exe", name);
    EXPECT_EQ(1, m_log.Count("Buffer too small!"));
    // A name with an extension keeps it.
    name = "notes.txt";
    // The file exists in docs, but that folder is not among the places searched.
    EXPECT_FALSE(SearchExecutablePath(name));
    EXPECT_EQ("notes.txt", name);
}

TEST_F(SetupScanTest, RunKeyOfTheMachine)
{
    SetClass(".txt", "txtfile", "D:\\apps\\editor.exe %1");
    CRegKey run;
    ASSERT_EQ(ERROR_SUCCESS, run.Create(HKEY_LOCAL_MACHINE, RUN_KEY_MACHINE));
    // Values enumerate in the order they were made.
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Editor", "D:\\apps\\editor.exe -background"));
    // The file on disk is called daemon; the entry reports it as daemon.exe.
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Linux", "D:\\apps\\daemon --quiet"));
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Gone", "D:\\apps\\missing.exe"));
    // A document is reported as the program of its type, with the document as first argument. Of "
    // -min /max" only " -min" is kept, and its own blank follows the separating one, hence two
    // blanks in the expected text.
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Doc", "D:\\docs\\notes.txt -min /max"));
    // Without a folder the name goes through the program search, which finds it in the system
    // folder.
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Found", "sysedit -q"));
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Nowhere", "nowhere.exe"));
    // Neither a program that is found nowhere nor a value that is not text gives an entry.
    ASSERT_EQ(ERROR_SUCCESS, run.SetDWORDValue("Number", 7));
    // 298 characters, too long for the read buffer. The value after it is valid but must not
    // appear, which shows that reading stopped here; the call still returns TRUE with the entries
    // gathered so far.
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Long", "D:\\apps\\" + std::string(290, 'l')));
    ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("After", "D:\\apps\\editor.exe"));
    std::vector<std::string> list;
    EXPECT_TRUE(EnumRunKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", RUN_KEY_MACHINE, list));
    const std::string at = std::string("HKEY_LOCAL_MACHINE\\") + RUN_KEY_MACHINE + "\t";
    // A probed program keeps the blank before its arguments, and the arguments end at the
    // first slash; a program found by name has its arguments trimmed.
    EXPECT_EQ((std::vector<std::string>{at + "D:\\apps\\editor.exe\t -background",
                                        at + "D:\\apps\\daemon.exe\t --quiet",
                                        at + "D:\\apps\\editor.exe\tD:\\docs\\notes.txt  -min",
                                        at + "D:\\sys\\sysedit.exe\t-q"}),
              list);
    EXPECT_EQ(1, m_log.Count("Failed to get Run component file attributes. error=2, "
                             "path=D:\\apps\\missing.exe"));
    // The value longer than the buffer ends the reading of the key.
    EXPECT_EQ(1, m_log.Count("RegEnumValue returned: 234."));
    list.clear();
    EXPECT_FALSE(EnumRunKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "SOFTWARE\\None", list));
    EXPECT_EQ(1,
              m_log.Count("RegOpenKeyEx failed! error=2, key=HKEY_LOCAL_MACHINE\\SOFTWARE\\None"));
}

class UserRunKeyTest : public SetupScanTest
{
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no test runs
        // on a half-built profile.
        if (geteuid() != 0)
            GTEST_SKIP() << "loading a hive needs root";
        SetupScanTest::SetUp();
        // The user reaches the profile folder below the machine root.
        for (const std::string& folder : {m_machine.Root(), m_d})
            ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        ASSERT_TRUE(SetMachineSetting("ShellUser", std::to_string(NOBODY_UID)));
        m_sid = GetUserSid(NOBODY_UID);
        m_profile = m_d + "/profiles/nobody";
        fs::create_directories(m_profile);
        ASSERT_EQ(0, chown(m_profile.c_str(), NOBODY_UID, NOBODY_UID));
        CRegKey entry;
        ASSERT_EQ(ERROR_SUCCESS,
                  entry.Create(HKEY_LOCAL_MACHINE, std::string(PROFILE_LIST_KEY) + "\\" + m_sid));
        // The path is stored unexpanded. A test that needs the profile folder sets PROFILES to
        // D:\profiles, which turns this into the D: name of m_profile.
        ASSERT_EQ(ERROR_SUCCESS, entry.SetStringValue(PROFILE_IMAGE_PATH_VALUE,
                                                      "%PROFILES%\\nobody", REG_EXPAND_SZ));
    }

    // A hive file with one Run entry, made through a load of its own and owned by owner.
    static void MakeHive(const std::string& file, const std::string& command, uid_t owner)
    {
        // The file does not exist yet; loading it here creates it.
        ASSERT_EQ(ERROR_SUCCESS, RegLoadKey(HKEY_USERS, "QVMakeHive", file));
        {
            // The inner block closes the key before the hive is unloaded.
            CRegKey run;
            ASSERT_EQ(ERROR_SUCCESS,
                      run.Create(HKEY_USERS, std::string("QVMakeHive\\") + RUN_KEY_USER));
            ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Tool", command));
        }
        ASSERT_EQ(ERROR_SUCCESS, RegUnLoadKey(HKEY_USERS, "QVMakeHive"));
        // Removes what the load may leave beside the hive, so that the profile folder starts with
        // the hive file alone.
        fs::remove(file + "-journal");
        ASSERT_EQ(0, chown(file.c_str(), owner, owner));
        // Only the owner may read the hive, so the owner passed in decides whether the user has
        // access to it.
        ASSERT_EQ(0, chmod(file.c_str(), 0600));
    }
    static bool UserHivePresent(const std::string& sid)
    {
        CRegKey key;
        // A user's hive appears under HKEY_USERS by SID, so a key that opens means it is present.
        return key.Open(HKEY_USERS, sid, KEY_READ) == ERROR_SUCCESS;
    }
    static std::vector<std::string> FilesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // A directory iterator has no fixed order; sorting makes the comparison stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Names both the user's entry in the profile list and the user's key under HKEY_USERS.
    std::string m_sid;
    std::string m_profile;
};

TEST_F(UserRunKeyTest, AHiveNotLoadedIsLoadedReadAndUnloaded)
{
    const CScopedEnv profiles("PROFILES", "D:\\profiles");
    const std::string hive = m_profile + "/ntuser.dat";
    MakeHive(hive, "D:\\apps\\editor.exe --user", NOBODY_UID);
    const std::string before = ReadFileText(hive);
    // Without this the scan could read a hive that is already there, and the load would go
    // untested.
    ASSERT_FALSE(UserHivePresent(m_sid));

    std::vector<std::string> list;
    EXPECT_TRUE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    // The entry carries the root name passed by the caller, not the place under HKEY_USERS that
    // was read.
    EXPECT_EQ((std::vector<std::string>{std::string("HKEY_CURRENT_USER\\") + RUN_KEY_USER +
                                        "\tD:\\apps\\editor.exe\t --user"}),
              list);
    EXPECT_FALSE(UserHivePresent(m_sid)); // unloaded at once
    // The user's own file is read, never written: no journal, no other file beside it.
    EXPECT_EQ(before, ReadFileText(hive));
    EXPECT_EQ((std::vector<std::string>{"ntuser.dat"}), FilesIn(m_profile));
}

TEST_F(UserRunKeyTest, ALoadedHiveIsUsedAsItIsAndStays)
{
    {
        CRegKey run;
        // A key made directly under the SID acts as the loaded hive. The profile folder has no
        // hive file, so the entry can come from nowhere else.
        ASSERT_EQ(ERROR_SUCCESS, run.Create(HKEY_USERS, m_sid + "\\" + RUN_KEY_USER));
        ASSERT_EQ(ERROR_SUCCESS, run.SetStringValue("Mail", "\"D:\\apps\\mailer.exe\""));
    }
    std::vector<std::string> list;
    EXPECT_TRUE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    EXPECT_EQ((std::vector<std::string>{std::string("HKEY_CURRENT_USER\\") + RUN_KEY_USER +
                                        "\tD:\\apps\\mailer.exe\t"}),
              list);
    // The scan unloads only what it loaded itself.
    EXPECT_TRUE(UserHivePresent(m_sid));
}

TEST_F(UserRunKeyTest, TheUsersHiveFileCannotLeadRootElsewhere)
{
    const CScopedEnv profiles("PROFILES", "D:\\profiles");
    // The user's "hive" is a link to a file only root may read.
    const std::string secret = m_machine.Path("root-only.db");
    // Owned by root with mode 0600, so the interactive user cannot read it, while the test process
    // can.
    MakeHive(secret, "D:\\apps\\editor.exe --secret", 0);
    fs::create_symlink(secret, m_profile + "/ntuser.dat");
    std::vector<std::string> list;
    // The load is refused although the process runs as root: the link must not give more access
    // than the user has. The valid Run entry behind it stays out of the list.
    EXPECT_FALSE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(1, m_log.Count("RegLoadKey failed!"));
    EXPECT_FALSE(UserHivePresent(m_sid));
    // A missing file is not made.
    fs::remove(m_profile + "/ntuser.dat");
    EXPECT_FALSE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    EXPECT_FALSE(fs::exists(m_profile + "/ntuser.dat"));
}

TEST_F(UserRunKeyTest, NoInteractiveUserOrNoProfileGivesNoEntries)
{
    const CScopedEnv profiles("PROFILES", "D:\\profiles");
    std::vector<std::string> list;
    // nobody's profile entry names a folder without a hive: nothing to read.
    EXPECT_FALSE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    // With "none" there is no interactive user, so no profile can be looked up at all.
    ASSERT_TRUE(SetMachineSetting("ShellUser", "none"));
    EXPECT_FALSE(EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, list));
    EXPECT_TRUE(list.empty());
}
} // namespace
