// The library's frame (modal owner, message boxes, cancel, error text), the component base
// with its configurations and profiles, and the capture lock.
#include "SdmTestSupport.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include "libs/sdmextend/Component.h"
#include "libs/sdmextend/KrvCaptureMutex.h"
#include "libs/sdmextend/SDMError.h"
#include "libs/sdmextend/SdmFrame.h"
#include "platform/sync/NamedEvent.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <unistd.h>

namespace
{
// Checks the frame functions, the error text, the component base and the capture lock against a
// test registry, a message box recorder and the log. The component class here only fills in
// Capture and Apply, so Save, Load, Delete and IsComponentSaved run as the base class has them.
// Those methods meet in the registry: Save writes a profile name into a configuration, and the
// others start from that name. Refusals arrive as a thrown integer 1, often with a log line. The
// lock test uses real child processes, because the lock works between processes.
class CTestComponent : public CComponent
{
  public:
    CTestComponent() : CComponent("PROXY") {}
    BOOL Capture() override { return 1; }
    BOOL Apply(const char*, ISdmProgress*, SDM_APPLY_INFO*) override { return 1; }
};

// A configuration is a key under CONFIGS; its PROXY value names the profile key under PROXY_KEY.
constexpr const char* CONFIGS = "SOFTWARE\\Mervantel\\SolvendaManager\\Configurations";
constexpr const char* PROXY_KEY = "SOFTWARE\\Mervantel\\SolvendaManager\\PROXY";

class FrameTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        RegisterString(IDS_SDM_CONFIG_KEY_MISSING, "Configuration '%s' is missing.");
        RegisterString(IDS_SDM_PROFILE_NAME_TOO_LONG, "The profile name is too long.");
        // With 0 the boxes reach the recorder; SDM_NO_UI_WND would leave them only in the log.
        m_previous = SdmSetModalWnd(0);
    }
    void TearDown() override
    {
        SdmSetModalWnd(m_previous);
        CSdmMachine::TearDown();
    }

    // Runs f and tells whether it threw the integer 1.
    template <class F> static bool ThrowsOne(F f)
    {
        // Another integer gives false, just as no throw does; an exception of another type passes
        // through to the test.
        try
        {
            f();
        }
        catch (int e)
        {
            return e == 1;
        }
        return false;
    }

    CRecordingMessageBoxService m_boxes;
    HWND m_previous = 0;
};
} // namespace

TEST_F(FrameTest, MessageBoxesShowOrOnlyLog)
{
    // The call returns the window it replaces, here the 0 from SetUp.
    EXPECT_EQ(SdmSetModalWnd(SDM_NO_UI_WND), 0u);
    EXPECT_EQ(SdmGetModalWnd(), SDM_NO_UI_WND);
    struct
    {
        HWND owner;
        UINT type;
        int answer;
        bool shown;
        const char* level;
        const char* prefix;
    } const cases[] = {
        {SDM_NO_UI_WND, MB_YESNO | MB_ICONSTOP, IDYES, false, "ERROR", "SUPMSG: "},
        {SDM_NO_UI_WND, MB_OK | MB_ICONEXCLAMATION, IDOK, false, "WARNING", "SUPMSG: "},
        {0, MB_YESNO | MB_ICONINFORMATION, IDNO, true, "USER", "MSGBOX: "},
        {0, MB_OK, IDOK, true, "USER", "MSGBOX: "},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The log is not emptied between cases, so each text has its own number and matches only
        // its own line.
        const std::string text = "message " + std::to_string(++n);
        m_boxes.Clear();
        // Queued for the unshown cases too: their result of 0 shows that the answer was not used.
        m_boxes.QueueAnswer(c.answer);
        const int result =
            SdmMessageBox(c.owner, text.c_str(), nullptr, c.type, "x\\src\\F.cpp", 12);
        EXPECT_EQ(result, c.shown ? c.answer : 0) << text;
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), c.shown ? 1u : 0u) << text;
        if (c.shown)
        {
            EXPECT_EQ(calls[0].caption, "Solvendarine Manager");
            EXPECT_EQ(calls[0].text, text);
        }
        // Only the base name of the source path is logged, so x\src\F.cpp and 12 give F.cpp<12>.
        // An unshown box takes its level from the icon; the shown ones are logged as USER.
        EXPECT_NE(LogText().find(std::string("\t") + c.level + "\tF.cpp<12> : " + c.prefix + text +
                                 "\r\n"),
                  std::string::npos)
            << text << "\n"
            << LogText();
    }
    // Without a source file nothing is logged; a string of the host's table is loaded.
    RegisterString(4711, "from the table");
    m_boxes.Clear();
    // The next overload takes no owner, and the modal window is still SDM_NO_UI_WND from the top
    // of the test.
    SdmSetModalWnd(0);
    SdmMessageBox(4711u, MB_OK, nullptr, 0);
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    EXPECT_EQ(m_boxes.Calls()[0].text, "from the table");
    EXPECT_EQ(LogText().find("from the table"), std::string::npos);
}

TEST_F(FrameTest, CancelEventAndServiceFlag)
{
    EXPECT_EQ(SdmCheckAbort(), 0); // no such event
    CNamedEvent cancel;
    ASSERT_TRUE(cancel.Create(TRUE, FALSE, "MV_SDM_CANCEL_PROGRESS"));
    EXPECT_EQ(SdmCheckAbort(), 0);
    cancel.Set();
    EXPECT_EQ(SdmCheckAbort(), 1);
    EXPECT_NE(LogText().find("\tUSER\t"), std::string::npos);
    EXPECT_NE(LogText().find("MV_SDM_CANCEL_PROGRESS was signaled! Aborting."), std::string::npos);
    EXPECT_EQ(IsRunningAsService(), 0);
    SetRunningAsService();
    EXPECT_EQ(IsRunningAsService(), 1);
}

TEST_F(FrameTest, ErrorTextGrowsAndCopies)
{
    CSDMError error;
    EXPECT_STREQ(error.GetLastError(), "");
    error.SetLastError("a", "b", "c");
    error.SetFormatedSystemLastError("x", "y", "z");
    std::string expected = "\nError: a::b::c";
    // Set right before the call, which puts the text of the current error code into its entry. The
    // code behind the x::y::z entry is not fixed here, so only the start and the end of the whole
    // text are compared.
    SetLastError(ERROR_FILE_NOT_FOUND);
    error.SetFormatedSystemLastError("f", "g", "h");
    const std::string text = error.GetLastError();
    // A last match at size minus length means that the text ends with this entry.
    EXPECT_EQ(text.rfind("\nError: f::g::h - " + GetErrorText(ERROR_FILE_NOT_FOUND)),
              text.size() - ("\nError: f::g::h - " + GetErrorText(ERROR_FILE_NOT_FOUND)).size());
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // Entries far beyond the first buffer keep what came before.
    const std::string big(3000, 'q');
    error.SetLastError(big.c_str());
    // One argument is appended bare; three get the "\nError: " prefix and "::" between them, so
    // two empty ones leave "::::" at the end.
    error.SetLastError(big.c_str(), "", "");
    EXPECT_EQ(std::string(error.GetLastError()), text + big + "\nError: " + big + "::::");
    {
        CSDMError copy(error);
        CSDMError assigned;
        assigned = error;
        EXPECT_STREQ(copy.GetLastError(), error.GetLastError());
        EXPECT_STREQ(assigned.GetLastError(), error.GetLastError());
        // Clearing the copy must leave the source as it was, which the check after this block
        // confirms: each object has its own buffer.
        copy.ClearErrorBuffer();
        EXPECT_STREQ(copy.GetLastError(), "");
    }
    EXPECT_EQ(std::string(error.GetLastError()), text + big + "\nError: " + big + "::::");
}

TEST_F(FrameTest, SaveLoadAndSavedProfilesOfConfigurations)
{
    CTestComponent component;
    // Global: no configuration, no key needed.
    EXPECT_EQ(component.Save(nullptr), 1);
    EXPECT_STREQ(component.GetProfileName(), "SDM70Global");
    // Save(nullptr) only sets the profile name; the profile counts as saved once its key exists.
    EXPECT_EQ(component.IsComponentSaved(nullptr), 0);
    SetString(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\SDM70Global", "x", "1");
    EXPECT_EQ(component.IsComponentSaved(nullptr), 1);

    EXPECT_TRUE(ThrowsOne([&] { component.Save("Office"); }));
    EXPECT_NE(LogText().find("Configuration 'Office' is missing."), std::string::npos);
    // Writing any value creates the key, which is all that Save asks for. The dump below shows
    // that "Other" survives beside the new PROXY value.
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Office", "Other", "y");
    EXPECT_EQ(component.Save("Office"), 1);
    EXPECT_EQ(
        Dump(std::string(CONFIGS) + "\\Office"),
        ExportRecord(std::string(CONFIGS) + "\\Office", "Other", REG_SZ, Sz("y")) +
            ExportRecord(std::string(CONFIGS) + "\\Office", "PROXY", REG_SZ, Sz("sdm70_Office")));
    EXPECT_EQ(component.IsComponentSaved("Office"), 0); // no profile key yet
    SetString(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Office", "x", "1");
    EXPECT_EQ(component.IsComponentSaved("Office"), 1);

    // A fresh object, so the profile name can only have come from the registry.
    CTestComponent loaded;
    EXPECT_EQ(loaded.Load("Office"), 1);
    EXPECT_STREQ(loaded.GetProfileName(), "sdm70_Office");
    EXPECT_TRUE(ThrowsOne([&] { loaded.Load("Missing"); }));
    // The configuration exists but has no PROXY value, a different failure from the missing key
    // above; 0x2 is ERROR_FILE_NOT_FOUND.
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Empty", "Other", "z");
    EXPECT_TRUE(ThrowsOne([&] { loaded.Load("Empty"); }));
    EXPECT_NE(LogText().find("Failed to open value: 'PROXY'. configuration=Empty, error=0x2"),
              std::string::npos);

    // A profile name of 128 characters is refused (122 + "sdm70_").
    const std::string long122(122, 'c');
    // The key must exist, or Save would throw for the missing configuration before the length
    // mattered.
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\" + long122, "Other", "z");
    EXPECT_TRUE(ThrowsOne([&] { component.Save(long122.c_str()); }));
    EXPECT_NE(LogText().find("The profile name is too long."), std::string::npos);

    // "<Not Included>" is no saved profile, even when a key of that name exists.
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Home", "PROXY", "<Not Included>");
    SetString(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\<Not Included>", "x", "1");
    EXPECT_EQ(component.IsComponentSaved("Home"), 0);
}

TEST_F(FrameTest, DeleteRemovesOnlyTheNamedProfile)
{
    CTestComponent component;
    // The profile has a subkey, so Delete must remove a whole tree and not just an empty key.
    SetString(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Office\\Internet Settings",
              "ProxyServer", "p:1");
    SetString(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Home", "x", "1");
    SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Office", "PROXY", "sdm70_Office");
    EXPECT_EQ(component.Delete("Office"), 1);
    CRegKey k;
    EXPECT_NE(k.Open(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Office"), ERROR_SUCCESS);
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Home"), ERROR_SUCCESS);
    EXPECT_EQ(Dump(std::string(CONFIGS) + "\\Office").find("REG NAME: PROXY"), std::string::npos);

    // Names that would reach past the one profile are refused and nothing is deleted.
    for (const char* bad : {"", "sdm70_Home\\..", "<Not Included>", "x\\y"})
    {
        SCOPED_TRACE(bad);
        SetString(HKEY_LOCAL_MACHINE, std::string(CONFIGS) + "\\Bad", "PROXY", bad);
        EXPECT_TRUE(ThrowsOne([&] { component.Delete("Bad"); }));
        EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, std::string(PROXY_KEY) + "\\sdm70_Home"),
                  ERROR_SUCCESS);
    }
    EXPECT_TRUE(ThrowsOne([&] { component.Delete(nullptr); }));
    EXPECT_TRUE(ThrowsOne([&] { component.Delete("NoSuchConfiguration"); }));
}

TEST_F(FrameTest, CaptureLockSerialisesProcessesAndTakesAnAbandonedOne)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Another process takes the lock and ends holding it.
    const pid_t holder = ForkChild(
        [&]
        {
            close(ready[0]);
            CNamedMutex m;
            if (!m.Create(FALSE, SDM_CAPTURE_MUTEX) || m.Wait(INFINITE) != WAIT_OBJECT_0)
                return 2;
            char c = 'x';
            (void)!write(ready[1], &c, 1);
            // Returning would end the process by itself; the test needs the holder alive until it
            // is killed.
            pause(); // until killed
            return 0;
        });
    // With the parent's write end closed, the read below returns 0 instead of blocking if the
    // child ends before it has the lock.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    {
        CKrvCaptureMutex busy(200);
        EXPECT_FALSE(busy.IsLocked());
        EXPECT_NE(LogText().find("Failed to lock Capture mutex! PID="), std::string::npos);
    }
    // A handle of ours keeps the mutex in being while its owner dies.
    CNamedMutex kept;
    ASSERT_TRUE(kept.Open(SDM_CAPTURE_MUTEX));
    // SIGKILL leaves the holder no chance to release the mutex, so it becomes abandoned; WaitChild
    // makes sure that the holder is gone before the next attempt.
    kill(holder, SIGKILL);
    WaitChild(holder);
    {
        CKrvCaptureMutex lock(10000);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_NE(LogText().find("Capture mutex was abandoned"), std::string::npos);
        // Held: another process cannot take it meanwhile.
        EXPECT_EQ(RunChild([] { return CKrvCaptureMutex(100).IsLocked() ? 1 : 0; }), 0);
    }
    // The lock above was released at the end of its block. The exit codes are turned round here: 0
    // now means that the child got the lock.
    EXPECT_EQ(RunChild([] { return CKrvCaptureMutex(5000).IsLocked() ? 0 : 1; }), 0);
}
