// Local service control from the console against the real service program under the
// layer's own service manager: a stopped service is offered a start and then serves the
// console; after the service was killed the console offers safe mode (shield off, a
// configuration check due) and undoes it when the start fails; a missing service, a quiet
// caller, a start that never completes and a user who may not change the service's
// settings.
#include "ServiceRunFixture.h"

#include "ChildProcess.h"
#include "console/app/LocalService.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <csignal>
#include <sys/stat.h>

namespace
{
constexpr const char* SAFE_MODE_QUESTION_START =
    "The Quillorvane service did not stop in a controlled manner";
constexpr const char* START_QUESTION =
    "The local Quillorvane service is not started.\nDo you want to start it now?";

// The real service judges every process of the machine at its start: it never starts here in
// a mode that would hold them (10), only in recording (20) or monitoring (30).
class CLocalServiceTest : public CServiceRunTest
{
  protected:
    // The service's program replaced by a script (kept running or failing at once).
    void ReplaceProgram(const std::string& script)
    {
        std::filesystem::remove(ServiceProgram());
        WriteFileText(ServiceProgram(), "#!/bin/sh\n" + script);
        ::chmod(ServiceProgram().c_str(), 0755);
    }

    BOOL Ensure(BOOL quiet = FALSE)
    {
        m_started = FALSE;
        m_error = 0xFFFF;
        return m_control.EnsureLocalService(&m_started, &m_error, quiet);
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }

    // Logs in over the local channel as this user and reads the host's shield mode.
    LONG ConnectAndReadMode()
    {
        CQuillorvaneDoc doc;
        doc.SetQuiet(TRUE);
        if (!doc.Connect("(local host)", "root", "", FALSE, FALSE, m_started))
            return -1;
        const LONG mode = doc.MonitorGetTask();
        doc.Disconnect(TRUE);
        return mode;
    }

    void KillService()
    {
        const DWORD pid = Status().dwProcessId;
        ASSERT_NE(pid, 0u);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 30000));
    }

    CRecordingMessageBoxService m_boxes;
    BOOL m_configCheckDue = FALSE;
    CLocalServiceControl m_control{m_configCheckDue};
    BOOL m_started = FALSE;
    DWORD m_error = 0;
};

TEST_F(CLocalServiceTest, AServiceThatIsNotInstalledIsReported)
{
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(m_error, ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "The Quillorvane service not found.\nPlease re-install Quillorvane."});
    m_boxes.Clear();
    // Quietly: the same result, nothing shown.
    EXPECT_FALSE(Ensure(TRUE));
    EXPECT_EQ(m_error, ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CLocalServiceTest, AStoppedServiceIsStartedOnYesAndThenServesTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_TRUE(ProductValue::Status.Set(0));
    ASSERT_TRUE(ProductValue::MonitorTask.Set(MONITOR_AND_RECORD));
    // Quietly nothing is asked or started.
    EXPECT_FALSE(Ensure(TRUE));
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // No: nothing is started.
    m_boxes.QueueAnswer(IDNO);
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(Texts(), std::vector<std::string>{START_QUESTION});
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Yes: the service runs afterwards, in the mode it had.
    m_boxes.Clear();
    m_boxes.QueueAnswer(IDYES);
    ASSERT_TRUE(Ensure()) << LogText();
    m_programs.push_back(static_cast<pid_t>(Status().dwProcessId));
    EXPECT_TRUE(m_started);
    EXPECT_EQ(m_error, 0u);
    EXPECT_EQ(Texts(), std::vector<std::string>{START_QUESTION});
    EXPECT_FALSE(m_configCheckDue);
    EXPECT_EQ(ConnectAndReadMode(), MONITOR_AND_RECORD);
    // A running service is simply reported.
    m_boxes.Clear();
    EXPECT_TRUE(Ensure());
    EXPECT_FALSE(m_started);
    EXPECT_TRUE(Texts().empty());
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
}

TEST_F(CLocalServiceTest, AfterAKillTheServiceStartsInSafeMode)
{
    ASSERT_TRUE(ProductValue::MonitorTask.Set(MONITOR_AND_RECORD));
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    ASSERT_NO_FATAL_FAILURE(KillService());
    // The service had no chance to say it stopped cleanly.
    ASSERT_EQ(ProductValue::Status.Get(), 1u);
    m_boxes.QueueAnswer(IDYES);
    ASSERT_TRUE(Ensure()) << LogText();
    m_programs.push_back(static_cast<pid_t>(Status().dwProcessId));
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].rfind(SAFE_MODE_QUESTION_START, 0), 0u) << Texts()[0];
    EXPECT_EQ(m_boxes.Calls()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONSTOP));
    EXPECT_TRUE(m_started);
    EXPECT_TRUE(m_configCheckDue);
    // The shield is off, for the host and its settings.
    EXPECT_EQ(ProductValue::MonitorTask.Get(), static_cast<DWORD>(MONITOR_ONLY));
    EXPECT_EQ(ConnectAndReadMode(), MONITOR_ONLY);
    ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(CLocalServiceTest, AFailedSafeModeStartLeavesTheServicesSettingsAsTheyWere)
{
    ASSERT_TRUE(ProductValue::MonitorTask.Set(MONITOR_AND_RECORD));
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_TRUE(ProductValue::Status.Set(1)); // as after a crash
    // The program that starts notes the shield mode it was given, then fails.
    const std::string seen = m_machine.Path("seen-mode");
    ReplaceProgram(std::string(QV_BIN_DIR) +
                   "/qvreg query 'HKLM\\SOFTWARE\\Mervantel\\Quillorvane' /v monitor_task > " +
                   seen + "\nexit 1\n");
    m_boxes.QueueAnswer(IDYES);
    EXPECT_FALSE(Ensure());
    EXPECT_FALSE(m_started);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind(SAFE_MODE_QUESTION_START, 0), 0u);
    EXPECT_EQ(texts[1],
              "The Quillorvane service could not be started. Please check the error log file.");
    EXPECT_NE(ReadFileText(seen).find("0x1e"), std::string::npos) << ReadFileText(seen);
    // Restored: the crash is still known, and the shield mode is the one it was.
    EXPECT_EQ(ProductValue::Status.Get(), 1u);
    EXPECT_EQ(ProductValue::MonitorTask.Get(), static_cast<DWORD>(MONITOR_AND_RECORD));
    EXPECT_FALSE(m_configCheckDue);
}

TEST_F(CLocalServiceTest, AStartThatNeverCompletesRunsIntoTheDeadline)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_TRUE(ProductValue::Status.Set(0));
    // A program that never tells the manager it runs.
    ReplaceProgram("exec sleep 600\n");
    m_control.SetStartDeadline(3000);
    std::vector<std::string> statusTexts;
    m_control.SetStatusHandler([&](const std::string& text) { statusTexts.push_back(text); });
    m_boxes.QueueAnswer(IDYES);
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(m_error, ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(statusTexts, (std::vector<std::string>{"Starting local server...", "Ready"}));
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[1], "The Quillorvane service did not start within 3 seconds.\nPlease "
                          "check the error log file.");
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    // Another console meets it starting: it waits as long, then says the same.
    m_boxes.Clear();
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(m_error, ERROR_SERVICE_REQUEST_TIMEOUT);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "The Quillorvane service did not start within 3 seconds.\nPlease "
                          "check the error log file.");
    const DWORD pid = Status().dwProcessId;
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED, 30000));
}

TEST_F(CLocalServiceTest, AUserWhoMayNotChangeTheSettingsIsToldSoAndNothingStarts)
{
    ASSERT_TRUE(ProductValue::MonitorTask.Set(MONITOR_AND_RECORD));
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_TRUE(ProductValue::Status.Set(1));
    // Another user reaches the machine root's registry and services.
    ::chmod(m_machine.Root().c_str(), 0755);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ForkChild(
        [&]
        {
            ::close(pipeFds[0]);
            if (!DropToNobody())
                return 97;
            CRecordingMessageBoxService boxes;
            boxes.QueueAnswer(IDYES);
            BOOL due = FALSE;
            CLocalServiceControl control(due);
            BOOL started = FALSE;
            DWORD error = 0;
            const BOOL running = control.EnsureLocalService(&started, &error, FALSE);
            std::string report = std::to_string(running) + " " + std::to_string(error) + " " +
                                 std::to_string(due) + "\n";
            for (const auto& call : boxes.Calls())
                report += call.text + "\x1e";
            return ::write(pipeFds[1], report.data(), report.size()) ==
                           static_cast<ssize_t>(report.size())
                       ? 0
                       : 98;
        });
    ::close(pipeFds[1]);
    const std::string report = ReadToEnd(pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_EQ(WaitChild(child), 0) << report;
    // Not running, an error, no configuration check due.
    EXPECT_EQ(report.substr(0, 2), "0 ");
    EXPECT_NE(report.substr(0, report.find('\n')), "0 0 0");
    EXPECT_EQ(report.substr(report.find('\n') - 2, 2), " 0");
    EXPECT_NE(report.find(SAFE_MODE_QUESTION_START), std::string::npos) << report;
    EXPECT_NE(report.find("can only be changed\nby an administrator. error="), std::string::npos)
        << report;
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(ProductValue::Status.Get(), 1u);
    EXPECT_EQ(ProductValue::MonitorTask.Get(), static_cast<DWORD>(MONITOR_AND_RECORD));
}

TEST(ServiceStartPollInterval, IsATenthOfTheWaitHintWithinOneAndTenSeconds)
{
    const struct
    {
        DWORD hint;
        DWORD pause;
    } cases[] = {{0, 1000}, {3000, 1000}, {15000, 1500}, {100000, 10000}, {200000, 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(ServiceStartPollInterval(c.hint), c.pause) << c.hint;
}
} // namespace
