/*
 * The tests store an ApplicationPath under the product key, call CheckApplicationPath and compare
 * its result, the reason it gives back and what reached the show-error function, which the fixture
 * replaces with a recorder. The service case looks for the refusal in a log file instead. A
 * program cannot change its own path while it runs, so the long-path case starts this same program
 * again under a second name. main then takes the child's branch, runs the check once and prints
 * the outcome, which the parent reads through a pipe.
 */
#include "ChildProcess.h"
#include "ServiceDayFile.h"
#include "TempMachine.h"
#include "common/log/Log.h"
#include "common/registry/InstallationCheck.h"
#include "common/registry/ProductRegistry.h"
#include "common/util/ModuleFolder.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Its mere presence in the environment selects the child's branch in main; the value is not looked
// at.
constexpr const char* CHILD_ENV = "QV_CHECK_TEST_CHILD";

// One call of the show-error function, kept as copies because the recorder gets its texts by
// reference.
struct SShown
{
    OwnerWindow owner;
    std::string text;
    std::string caption;
};

// Swaps the case of every letter.
std::string OtherCase(std::string s)
{
    for (char& c : s)
    {
        // The cast is needed because isupper is undefined for a negative char. The "else" keeps a
        // letter that was just lowered from being raised again.
        if (std::isupper(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (std::islower(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The child of the long-path test: the check's result and reason on stdout.
int RunChild()
{
    // The refusal reaches the parent through the reason, so showing it does nothing here.
    SetShowErrorFunction([](OwnerWindow, const std::string&, const std::string&) {});
    std::string reason;
    const BOOL passed = CheckApplicationPath(OWNER_NONE, nullptr, &reason);
    // The parent compares the whole output, so nothing else may be printed, not even a line end. A
    // refusal reads "0|" and the reason.
    std::printf("%d|%s", passed, reason.c_str());
    // Zero even after a refusal: the exit code only says that the child ran to its end.
    return 0;
}
} // namespace

class InstallationCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        // The recorder captures this fixture, so it must not stay installed longer than the
        // fixture lives; TearDown puts the previous function back.
        m_previous = SetShowErrorFunction(
            [this](OwnerWindow owner, const std::string& text, const std::string& caption) {
                m_shown.push_back({owner, text, caption});
            });
        m_folder = GetModuleFolder();
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override { SetShowErrorFunction(m_previous); }

    // Declared before the key, so it is built first and destroyed after the key object.
    CTempMachine m_machine;
    CRegKey m_key;
    ShowErrorFunction m_previous;
    std::vector<SShown> m_shown;
    std::string m_folder; // the test program's folder as a Windows path
};

TEST_F(InstallationCheckTest, AcceptsItsOwnFolderInAnyCaseAndWithBackslashes)
{
    const std::string values[] = {m_folder, m_folder + "\\", OtherCase(m_folder) + "\\",
                                  OtherCase(m_folder) + "\\\\\\"};
    for (const auto& value : values)
    {
        ASSERT_EQ(m_key.SetStringValue("ApplicationPath", value), ERROR_SUCCESS);
        // A passed check must leave the string alone; the marker would reveal even an empty reason
        // being written.
        std::string reason = "untouched";
        EXPECT_TRUE(CheckApplicationPath(OWNER_NONE, nullptr, &reason)) << value;
        EXPECT_EQ(reason, "untouched");
    }
    EXPECT_TRUE(m_shown.empty());
}

// Each row spoils the registry in one way. The reason given back must match the row's pattern, and
// the same text must be shown exactly once with the caller's owner.
TEST_F(InstallationCheckTest, EachRefusalIsShownAndGivenBack)
{
    struct Case
    {
        const char* name;
        std::function<void(CRegKey&)> prepare;
        // A pattern because the number after "error=" is left open; it must match the whole
        // reason.
        std::string reason; // a regular expression
    };
    const std::string folder = m_folder;
    const Case cases[] = {
        {"no product key",
         [](CRegKey& key)
         {
             // The handle is closed before its key is deleted. The loop's Create makes the key
             // again for the next row.
             key.Close();
             ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
         },
         "Application registry key is missing!"},
        {"no value", [](CRegKey&) {}, "Failed to read ApplicationPath! ret=2, error=[0-9]+"},
        {"longer than its buffer",
         [](CRegKey& key)
         {
             // 3 + 258 = 261 characters, 262 with the terminator. The read answers 234, which is
             // ERROR_MORE_DATA.
             ASSERT_EQ(key.SetStringValue("ApplicationPath", "C:\\" + std::string(258, 'x')),
                       ERROR_SUCCESS);
         },
         "Failed to read ApplicationPath! ret=234, error=[0-9]+"},
        {"a number",
         [](CRegKey& key) { ASSERT_EQ(key.SetDWORDValue("ApplicationPath", 1), ERROR_SUCCESS); },
         "Invalid ApplicationPath format: 4"},
        {"an expandable string",
         [&](CRegKey& key) {
             // The folder is the right one, so the type alone causes the refusal; 2 is
             // REG_EXPAND_SZ.
             ASSERT_EQ(key.SetStringValue("ApplicationPath", folder, REG_EXPAND_SZ), ERROR_SUCCESS);
         },
         "Invalid ApplicationPath format: 2"},
        {"another folder",
         [](CRegKey& key) {
             // This row is wholly different text. The two after it, the parent folder and the
             // folder with an "x" added, would pass if only the beginning of the paths were
             // compared.
             ASSERT_EQ(key.SetStringValue("ApplicationPath", "C:\\Program Files\\QV"),
                       ERROR_SUCCESS);
         },
         "ApplicationPath is different from module file name!"},
        {"the parent folder",
         [&](CRegKey& key)
         { ASSERT_EQ(key.SetStringValue("ApplicationPath", PathFolder(folder)), ERROR_SUCCESS); },
         "ApplicationPath is different from module file name!"},
        {"a longer name",
         [&](CRegKey& key)
         { ASSERT_EQ(key.SetStringValue("ApplicationPath", folder + "x"), ERROR_SUCCESS); },
         "ApplicationPath is different from module file name!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        // Removes what the previous row stored. The "no value" row relies on this, as its own
        // prepare does nothing.
        m_key.DeleteValue("ApplicationPath");
        // An ASSERT that fails inside prepare leaves only the lambda, so the row's checks still
        // run after it.
        c.prepare(m_key);
        m_shown.clear();
        std::string reason;
        // 1234 is an arbitrary owner that must arrive unchanged in the recorded call.
        EXPECT_FALSE(CheckApplicationPath(1234, nullptr, &reason));
        EXPECT_TRUE(std::regex_match(reason, std::regex(c.reason))) << reason;
        // Fatal, because the next lines index the first entry.
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_EQ(m_shown[0].owner, 1234);
        EXPECT_EQ(m_shown[0].text, reason);
        EXPECT_EQ(m_shown[0].caption, "Quillorvane");
    }

    // A caption of the caller's, and no string to give the reason back to.
    m_shown.clear();
    // The value of the last row, the folder with an "x" added, is still stored, so this call is
    // refused as well.
    EXPECT_FALSE(CheckApplicationPath(OWNER_NONE, "QVTray"));
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].owner, OWNER_NONE);
    EXPECT_EQ(m_shown[0].caption, "QVTray");
}

// With OWNER_LOG_ONLY the refusal is written to the log and the show-error function is not called,
// while the reason is still given back.
TEST_F(InstallationCheckTest, ServiceOwnerLogsTheRefusalAtCritical)
{
    const std::string logs = m_machine.Path("logs");
    fs::create_directories(logs);
    // The folder exists and LogPath names it before the log is started.
    ASSERT_EQ(m_key.SetStringValue("LogPath", LinuxPathToWindows(logs).value()), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetStringValue("ApplicationPath", "C:\\Elsewhere"), ERROR_SUCCESS);
    ASSERT_TRUE(LogInit("Quillorvane", "QuillorvaneSrv", nullptr, nullptr));
    std::string reason;
    EXPECT_FALSE(CheckApplicationPath(OWNER_LOG_ONLY, nullptr, &reason));
    EXPECT_EQ(reason, "ApplicationPath is different from module file name!");
    EXPECT_TRUE(m_shown.empty());

    const std::string text = ReadOnlyServiceDayFile(logs);
    // regex_match covers the whole file, so this must be its only line: time, level, source and
    // message, ended by CR LF.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2} [AP]M\tCRITICAL\t"
                         "InstallationCheck\\.cpp<[0-9]+> : ApplicationPath is different "
                         "from module file name!\r\n")))
        << text;
}

TEST_F(InstallationCheckTest, ProgramPathLongerThanTheBufferIsRefused)
{
    // The test program under a path longer than 260 characters, by a second name.
    std::string deep = m_machine.Root();
    // Each round adds 41 characters. A root of 20 grows to 307 after seven rounds, while no single
    // folder name exceeds 40.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    const std::string program = deep + "/check_child";
    const std::string self = GetModuleLinuxPath();
    std::error_code ec;
    // The error_code form reports failure without throwing, so a link that cannot be made, for
    // example across file systems, falls back to a copy.
    fs::create_hard_link(self, program, ec);
    if (ec)
        fs::copy_file(self, program);
    // The value itself must fit its buffer: the program's file name is the step that fails.
    ASSERT_EQ(m_key.SetStringValue("ApplicationPath", "C:\\QV"), ERROR_SUCCESS);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    CExecSpec run{program, {}, "", EnvironmentWith({std::string(CHILD_ENV) + "=1"})};
    // The child's standard output becomes the pipe's write end; its two original pipe descriptors
    // are then not needed.
    run.dups = {{out[1], 1}};
    run.closes = {out[0], out[1]};
    const pid_t pid = ForkExec(run);
    ASSERT_GE(pid, 0);
    // The parent's copy of the write end must go before the read, or the end of the output would
    // never be seen.
    close(out[1]);
    const std::string result = ReadToEnd(out[0]);
    // Waited for only after the output is drained, so the child cannot hang on a full pipe.
    EXPECT_EQ(WaitChild(pid), 0);
    EXPECT_EQ(result, "0|GetModuleFileName failed! ret=261, error=" +
                          std::to_string(ERROR_INSUFFICIENT_BUFFER));
}

int main(int argc, char** argv)
{
    // Tested before the test framework starts; otherwise the child would run the tests itself and
    // start further children.
    if (std::getenv(CHILD_ENV))
        return RunChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
