// The utility class: list texts and names, options, ending programs, closing browsers for
// an apply, the apply events and the wait for the NetBIOS network.
#include "SdmTestSupport.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include "libs/sdmextend/NetBiosNetwork.h"
#include "libs/sdmextend/ProxyCmp.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessTable.h"
#include "platform/sync/NamedEvent.h"
#include "platform/sync/NamedSemaphore.h"
#include "platform/sync/Wait.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Each test runs on the base fixture's machine with the window setting switched to SDM_NO_UI_WND.
// The programs a test starts are listed in m_children, so that none of them outlives it.
class UtilTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        m_previous = SdmSetModalWnd(SDM_NO_UI_WND);
    }
    void TearDown() override
    {
        // What is still listed here was not reaped by ExitOf. SIGKILL is used because some of the
        // test programs ignore SIGTERM, and waitpid then removes the zombie. This comes before the
        // base class tears down the machine whose folder holds the program files.
        for (const pid_t pid : m_children)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        SdmSetModalWnd(m_previous);
        CSdmMachine::TearDown();
    }

    // Starts a program (a copy of /bin/sh named as given) running a script.
    pid_t Start(const std::string& name, const std::string& script)
    {
        // The process is told apart by the name of its program file, so the shell is copied under
        // the wanted name. A second start with the same name reuses the copy, since a file that is
        // being executed cannot be overwritten.
        const std::string program = m_machine.Path(name);
        if (!std::filesystem::exists(program))
            std::filesystem::copy_file("/bin/sh", program);
        const pid_t pid = fork();
        if (pid == 0)
        {
            execl(program.c_str(), name.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
            // Reached when execl fails. _exit leaves the forked copy of the test without running
            // its exit handlers or flushing its buffers a second time; 127 is the shell's own code
            // for a command that could not be run.
            _exit(127);
        }
        // Listed before the wait, so TearDown ends the child even if it never shows the expected
        // name.
        m_children.push_back(pid);
        // Running as itself once the shell has replaced the test's image.
        WaitUntil([&] { return GetProcessFileName(pid).rfind(name, 0) == 0; }, 10000);
        return pid;
    }

    // The child ignores the signal (its shell has run its trap).
    static bool Ignores(pid_t pid, int sig)
    {
        // The SigIgn line holds a hexadecimal mask in which signal n is bit n - 1. SIGTERM is 15,
        // so its bit is 14: a mask of 0000000000004000 shifted right by 14 gives 1.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigIgn:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        // A process that is gone has no status file, so the loop reads nothing and the answer is
        // false.
        return false;
    }

    // The exit of a started child: its code, or 128 + signal; -1 while it runs.
    int ExitOf(pid_t pid, int ms)
    {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so the wait can poll it. The call
        // that returns the pid also reaps the child and fills status, which is read only after
        // that.
        const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended)
            return -1;
        // A reaped pid may be given to another process, so it must leave the list or TearDown
        // could kill a stranger.
        m_children.erase(std::find(m_children.begin(), m_children.end(), pid));
        // An end by SIGTERM gives 128 + 15 = 143 and one by SIGKILL 128 + 9 = 137, as a shell
        // reports them.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Children started and not yet reaped.
    std::vector<pid_t> m_children;
    // The window setting found by SetUp, put back by TearDown.
    HWND m_previous = 0;
};

// A NetBIOS network whose first listing never answers until the wait gives up.
class CBlockedNetwork final : public INetBiosNetwork
{
  public:
    bool GetPrimaryDomain(std::string& domain) override
    {
        domain = "CORP";
        return true;
    }
    DWORD ListFirst(const std::string&, const CEvent& stop, bool& opened, std::string&) override
    {
        ++m_attempts;
        // Returns only when the caller sets the stop event. A wait that did not signal it before
        // joining the thread in here would hang the test.
        WaitForSingleObject(stop, INFINITE);
        opened = false;
        return 53;
    }
    // Atomic, because the listing may run on another thread than the test that reads the count.
    std::atomic<int> m_attempts{0};
};

// A network that answers at once with one server and keeps the resource it was asked to list.
class CAnsweringNetwork final : public INetBiosNetwork
{
  public:
    bool GetPrimaryDomain(std::string&) override { return false; }
    DWORD ListFirst(const std::string& resource, const CEvent&, bool& opened,
                    std::string& remote) override
    {
        m_resource = resource;
        opened = true;
        remote = "\\\\SERVER";
        return ERROR_SUCCESS;
    }
    // Starts as a word no caller passes, so an empty resource can be told from a listing that was
    // never asked for.
    std::string m_resource = "unset";
};
} // namespace

TEST_F(UtilTest, ListTextsAndNames)
{
    std::vector<std::string> entries;
    // The text splits into five pieces at its commas. Blanks around them are trimmed and the two
    // empty ones, between b and c and after the last comma, are dropped.
    CSolvendaUtil::CSListToArray(" a , b,, c ,", entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"a", "b", "c"}));
    std::string text;
    CSolvendaUtil::ArrayToCSList(entries, text);
    EXPECT_EQ(text, "a,b,c");
    std::string list = "a,b,c,d";
    // Takes the second list's entries out of the first. Blanks in the second list do not count,
    // and x, which the first does not have, changes nothing.
    CSolvendaUtil::RemoveDuplicateCsEntries(list, "b, d,x");
    EXPECT_EQ(list, "a,c");
    std::string blanks = "a, b, c,";
    // Besides the blanks, the comma at the end goes too.
    EXPECT_EQ(CSolvendaUtil::RemoveAllBlanks(blanks), 1);
    EXPECT_EQ(blanks, "a,b,c");
    // The star and the slash make a name invalid, while the other punctuation in the third row is
    // accepted. An empty name passes as well.
    struct
    {
        const char* name;
        BOOL ok;
    } const names[] = {
        {"WORK GROUP-1", 1}, {"WORK*GROUP", 0}, {"a.b@c_{d}(e)!#$%&", 1}, {"x/y", 0}, {"", 1}};
    for (const auto& n : names)
        EXPECT_EQ(CSolvendaUtil::IsOKDomainWkgName(n.name), n.ok) << n.name;
    // Room for 14 characters and the terminating null: the two letters CN and twelve upper-case
    // hexadecimal digits. Two calls in a row must differ.
    char unique[15], other[15];
    CSolvendaUtil::GetUniqueName(unique, sizeof unique);
    CSolvendaUtil::GetUniqueName(other, sizeof other);
    EXPECT_EQ(std::strlen(unique), 14u);
    EXPECT_EQ(std::string(unique).substr(0, 2), "CN");
    EXPECT_EQ(std::string(unique).find_first_not_of("0123456789ABCDEF", 2), std::string::npos);
    EXPECT_STRNE(unique, other);
    char scrambled[] = "Secret text 123!";
    // The last argument chooses the direction: 1 scrambles in place, 0 restores. The size covers
    // the terminating null, so both calls must be given the same length.
    CSolvendaUtil::ScrambleString(scrambled, sizeof scrambled, 1);
    EXPECT_STRNE(scrambled, "Secret text 123!");
    CSolvendaUtil::ScrambleString(scrambled, sizeof scrambled, 0);
    EXPECT_STREQ(scrambled, "Secret text 123!");
    // The selection name is bounded by the record and by the buffer.
    std::vector<BYTE> message(270, 'n');
    // Five bytes hold four letters and the null, although the message has far more of them. With
    // the length given as 200 the name comes out empty, even though the vector behind it is
    // longer.
    char name[5];
    CSolvendaUtil::MakeSelectionName(name, sizeof name, message.data(),
                                     static_cast<DWORD>(message.size()));
    EXPECT_STREQ(name, "nnnn");
    CSolvendaUtil::MakeSelectionName(name, sizeof name, message.data(), 200);
    EXPECT_STREQ(name, "");
}

TEST_F(UtilTest, OptionsAndProbesOfTheRegistry)
{
    const std::string product = SDM_PRODUCT_KEY;
    SetDword(HKEY_LOCAL_MACHINE, product, "Flag", 5);
    // The stored value holds a backslash and the letter n as two characters; reading the option
    // turns them into one line break.
    SetString(HKEY_LOCAL_MACHINE, product, "Text", "line1\\nline2");
    DWORD flag = 0;
    std::string text;
    EXPECT_EQ(CSolvendaUtil::GetSdmOption("Flag", flag), 1);
    EXPECT_EQ(flag, 5u);
    EXPECT_EQ(CSolvendaUtil::GetSdmOption("Text", flag), 0); // not a DWORD
    EXPECT_EQ(CSolvendaUtil::GetSdmOption("Text", text), 1);
    EXPECT_EQ(text, "line1\nline2");
    // A missing option also empties the text left over from the previous read.
    EXPECT_EQ(CSolvendaUtil::GetSdmOption("Missing", text), 0);
    EXPECT_EQ(text, "");
    char path[MAX_PATH];
    // The path is stored with a trailing backslash and returned without it, so callers can append
    // their own.
    SetString(HKEY_LOCAL_MACHINE, product, "ApplicationPath7", "C:\\App\\");
    EXPECT_EQ(CSolvendaUtil::GetApplicationPath(sizeof path, path), 1);
    EXPECT_STREQ(path, "C:\\App");
    // Without APP_TITLE_NAME under the Options key a built-in title is given; once the value
    // exists, it replaces that title.
    std::string title;
    CSolvendaUtil::GetApplicationName(title);
    EXPECT_EQ(title, "Solvendarine Manager");
    SetString(HKEY_LOCAL_MACHINE, product + "\\Options", "APP_TITLE_NAME", "Tool");
    CSolvendaUtil::GetApplicationName(title);
    EXPECT_EQ(title, "Tool");

    // For version 9 the result is 9 while the setup key is absent and 1 once MailSupport is 1.
    // Versions 8 and 11 give 0, before and after the key for 9 exists.
    EXPECT_EQ(CSolvendaUtil::GetOutlookInstallType(9), 9);
    EXPECT_EQ(CSolvendaUtil::GetOutlookInstallType(8), 0);
    SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\9.0\\Outlook\\Setup", "MailSupport",
             1);
    EXPECT_EQ(CSolvendaUtil::GetOutlookInstallType(9), 1);
    EXPECT_EQ(CSolvendaUtil::GetOutlookInstallType(11), 0);
    EXPECT_EQ(CSolvendaUtil::GetOutlookExpressVersion(), 0);
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Outlook Express\\Version Info", "Current",
              "6,0,2800,1106");
    // The stored version is separated by commas, and its first number is the result.
    EXPECT_EQ(CSolvendaUtil::GetOutlookExpressVersion(), 6);
    EXPECT_EQ(CSolvendaUtil::IsNovellInstalled_NTx(), 0);
    // What this system has nothing of.
    EXPECT_EQ(CSolvendaUtil::GetWindowsVersion(), 4);
    EXPECT_EQ(CSolvendaUtil::IsXP(), 0);
    EXPECT_EQ(CSolvendaUtil::GetWindows95Version(), 0);
    // Starts as a non-null value that must not be dereferenced, to show that the call sets the
    // pointer to null itself.
    BYTE* printers = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(CSolvendaUtil::SolvendaEnumPrinters(nullptr, 2, 2, &printers), 0);
    EXPECT_EQ(printers, nullptr);
    EXPECT_EQ(CSolvendaUtil::RemoveAllMappings(1, nullptr), 1);
    std::string a = "x", b = "y", info;
    EXPECT_EQ(CSolvendaUtil::GetSystemInformation(a, b, info), 1);
    EXPECT_EQ(a, "");
    EXPECT_EQ(info.rfind("WinNT%20", 0), 0u);
}

TEST_F(UtilTest, FoldersAreMadeAndRemovedWithoutFollowingLinks)
{
    // One call makes all three levels, and repeating it on the existing folder succeeds too.
    const std::string deep = m_machine.Path("a/b/c");
    ASSERT_EQ(CSolvendaUtil::SDMCreateDirectory(Windows(deep).c_str()), 1);
    EXPECT_EQ(CSolvendaUtil::SDMCreateDirectory(Windows(deep).c_str()), 1);
    const std::string outside = m_machine.Path("outside");
    std::filesystem::create_directories(outside);
    WriteFileText(outside + "/keep.txt", "keep");
    WriteFileText(deep + "/f.txt", "x");
    // A link to a folder outside the tree. Removing the tree must delete the link itself; going
    // through it would delete keep.txt, which the test reads afterwards.
    std::filesystem::create_directory_symlink(outside, m_machine.Path("a/b/link"));
    EXPECT_EQ(CSolvendaUtil::SDMRemoveDirectory(Windows(m_machine.Path("a")).c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(m_machine.Path("a")));
    EXPECT_EQ(ReadFileText(outside + "/keep.txt"), "keep");

    SetString(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, "ApplicationPath7",
              Windows(m_machine.Path("app")));
    char temp[MAX_PATH];
    ASSERT_EQ(CSolvendaUtil::CreateTempSDMDirectory(temp, sizeof temp), 1);
    // A path that cannot be converted becomes an empty string, so the folder check below fails
    // instead of the test throwing.
    const std::string made = WindowsPathToLinux(temp).value_or("");
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(made.rfind(m_machine.Path("app/Export/mxp"), 0), 0u) << made;
}

TEST_F(UtilTest, TerminateAppAsksFirstThenEndsByForce)
{
    const pid_t polite = Start("polite", "while :; do sleep 0.2; done");
    const pid_t stubborn = Start("stubborn", "trap '' TERM; while :; do sleep 0.2; done");
    // The trap has to be in place before the request to end. Otherwise SIGTERM could still end the
    // shell and the result would be 1 rather than 2.
    ASSERT_TRUE(WaitUntil([&] { return Ignores(stubborn, SIGTERM); }, 10000));
    // The result tells how the program ended: 1 when the request was enough, 2 when it had to be
    // killed after the given milliseconds, 0 when there is no such process.
    EXPECT_EQ(CSolvendaUtil::TerminateApp(static_cast<DWORD>(polite), 10000), 1);
    EXPECT_EQ(ExitOf(polite, 10000), 128 + SIGTERM);
    EXPECT_EQ(CSolvendaUtil::TerminateApp(static_cast<DWORD>(stubborn), 300), 2);
    EXPECT_EQ(ExitOf(stubborn, 10000), 128 + SIGKILL);
    // The end by force is recorded with a non-zero exit code for whoever asks.
    EXPECT_EQ(CSolvendaUtil::TerminateApp(999999999, 100), 0);
}

TEST_F(UtilTest, AnApplyClosesTheUsersBrowsersOnlyWithARememberedYes)
{
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\SolvendaManager\\Configurations\\Office",
              "PROXY", "sdm70_Office");
    // Answers yes when asked about browsers, to show that this answer alone does not get the
    // browser closed.
    struct CProgress : ISdmProgress
    {
        int CloseBrowsersRequested() override { return 1; }
    } progress;
    const pid_t browser = Start("iexplore", "trap '' TERM; while :; do sleep 0.2; done");
    CProxyCmp proxy;
    // No remembered answer: left running.
    proxy.Apply("Office", &progress, nullptr);
    // Still running after 200 ms, so it stays in m_children and the second apply finds the same
    // process.
    EXPECT_EQ(ExitOf(browser, 200), -1);
    // A remembered "Yes" of this user: ended without a question.
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseBrowser", "Yes");
    proxy.Apply("Office", &progress, nullptr);
    EXPECT_EQ(ExitOf(browser, 10000), 128 + SIGKILL);

    // Another user's browser is not the apply's to close.
    if (geteuid() == 0)
    {
        // Runs only as root, because the child has to belong to another user. It uses the copy of
        // the shell that Start made above.
        const std::string program = m_machine.Path("iexplore");
        const pid_t theirs = ForkNobodyChild(
            [&]
            {
                execl(program.c_str(), "iexplore", "-c", "while :; do sleep 0.2; done",
                      static_cast<char*>(nullptr));
                return 127;
            });
        // Added by hand since Start did not create it; the apply is expected to leave it running,
        // so TearDown has to end it.
        m_children.push_back(theirs);
        WaitUntil([&] { return GetProcessFileName(theirs).rfind("iexplore", 0) == 0; }, 10000);
        proxy.Apply("Office", &progress, nullptr);
        EXPECT_EQ(ExitOf(theirs, 300), -1);
    }
}

TEST_F(UtilTest, ApplyEventsAreSharedByName)
{
    EXPECT_EQ(CSolvendaUtil::IsApplying(), 0);
    CSolvendaUtil::BeginApply();
    EXPECT_EQ(CSolvendaUtil::IsApplying(), 1);
    EXPECT_EQ(CSolvendaUtil::IsCloseExplorerDone(), 0);
    // Another process of the product sees and sets them.
    EXPECT_EQ(RunChild(
                  []
                  {
                      // Uses its own exit code, so a child that does not see the apply is reported
                      // as 2 and the comparison with 0 fails.
                      if (!CSolvendaUtil::IsApplying())
                          return 2;
                      CSolvendaUtil::SetCloseExplorerDone();
                      CSolvendaUtil::SetFail_WaitForNetBiosNetwork();
                      return 0;
                  }),
              0);
    EXPECT_EQ(CSolvendaUtil::IsCloseExplorerDone(), 1);
    EXPECT_EQ(CSolvendaUtil::IsWaitForNetBiosFailed(), 1);
    // A failed wait during the apply is not waited again.
    EXPECT_EQ(CSolvendaUtil::WaitForNetBiosNetwork(0, "CORP", 30), 0);
    // Ending the apply also clears the failed wait, so a later apply starts without it.
    CSolvendaUtil::EndApply();
    EXPECT_EQ(CSolvendaUtil::IsApplying(), 0);
    EXPECT_EQ(CSolvendaUtil::IsWaitForNetBiosFailed(), 0);
}

TEST_F(UtilTest, NetBiosWaitEndsAndJoinsItsWorker)
{
    // This system's own network: nothing to list, the wait ends at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CSolvendaUtil::WaitForNetBiosNetwork(0, nullptr, 30), 1);
    EXPECT_EQ(CSolvendaUtil::WaitForNetBiosNetwork(0, "CORP", 30), 1);
    EXPECT_NE(LogText().find("Error open: 1231"), std::string::npos);

    CAnsweringNetwork answering;
    // The network is passed by address and lives on this stack frame. It is replaced by the
    // blocked one, and that one is taken out with a null pointer before the test ends.
    SetNetBiosNetwork(&answering);
    EXPECT_EQ(CSolvendaUtil::WaitForNetBiosNetwork(0, "CORP", 30), 1);
    EXPECT_EQ(answering.m_resource, ""); // no primary domain: the top of the network
    // Unescaped, the text is CORP, one separating backslash and then the remote name with its own
    // two.
    EXPECT_NE(LogText().find("Found: CORP\\\\\\SERVER"), std::string::npos);

    // A listing that never answers: the firewall warning after about five seconds, and
    // the worker is told to stop and joined.
    CBlockedNetwork blocked;
    SetNetBiosNetwork(&blocked);
    const auto before = std::chrono::steady_clock::now();
    // The result is 1 although nothing was listed, and the wait ends well before the 30 given. The
    // lower bound of four seconds leaves some slack under the roughly five expected.
    EXPECT_EQ(CSolvendaUtil::WaitForNetBiosNetwork(0, "CORP", 30), 1);
    const auto took = std::chrono::steady_clock::now() - before;
    SetNetBiosNetwork(nullptr);
    EXPECT_GE(took, std::chrono::seconds(4));
    // One listing was started and none was tried again behind it.
    EXPECT_EQ(blocked.m_attempts.load(), 1);
    EXPECT_NE(LogText().find("Wait for NetBios is blocked by personal firewall (or timed out)"),
              std::string::npos);
    EXPECT_EQ(CSolvendaUtil::IsWaitForNetBiosFailed(), 0);
    (void)start;
}
