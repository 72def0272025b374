// The guards of the service's start, on the real program: a killed service and the crash
// guard's stamp, and the system configuration file.
#include "ServiceRunFixture.h"

#include "platform/files/SystemFolders.h"
#include "service/module/ServiceModule.h"

namespace
{
const char* const REFUSED =
    "QuillorvaneSrv was not stopped properly. Program aborted. Please shut down Windows in a "
    "more controlled manner the next time you turn off your computer.";
const char* const WARNED =
    "QuillorvaneSrv was not stopped properly. Please shut down Windows in a more controlled "
    "manner the next time you turn off your computer.";

LONGLONG SecondsSince(const FILETIME& t)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto v = [](const FILETIME& f)
    {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) |
                                     f.dwLowDateTime);
    };
    return (v(now) - v(t)) / 10000000LL;
}
} // namespace

class StartupGuardTest : public CServiceRunTest
{
  protected:
    // A start that the service refused: stopped, with its specific exit code.
    void ExpectRefused()
    {
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED)) << LogText();
        SERVICE_STATUS st;
        ASSERT_TRUE(QueryServiceStatus(Service(), &st));
        EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
        EXPECT_EQ(st.dwServiceSpecificExitCode, QV_EXIT_START_REFUSED);
    }
    void Kill()
    {
        const DWORD pid = Status().dwProcessId;
        ASSERT_NE(pid, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    }
};

TEST_F(StartupGuardTest, AKilledServiceStartsOnceWithAWarningAndIsRefusedAgainWithinFiveMinutes)
{
    Install();
    StartRunning();
    Kill();
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(Service(), &st));
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 128u + SIGKILL);
    EXPECT_EQ(ProductValue::Status.Get(), 1u);

    // The first start after it warns and stamps the time.
    StartRunning();
    EXPECT_EQ(CountLog(WARNED), 1);
    FILETIME stamp;
    ASSERT_TRUE(ProductValue::CrashDetect.Get(&stamp));
    EXPECT_LE(SecondsSince(stamp), 60);
    Kill();

    // Crashing again at once: refused, so that it does not restart in a loop.
    Start();
    ExpectRefused();
    EXPECT_EQ(CountLog(REFUSED), 1);
    const auto events = EventTexts();
    EXPECT_NE(std::find(events.begin(), events.end(), std::string("Warning: ") + WARNED),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), std::string("Error: ") + REFUSED),
              events.end());
}

TEST_F(StartupGuardTest, TheStampDecidesAndOneInTheFutureIsReplaced)
{
    Install();
    struct Row
    {
        DWORD status;
        bool stamp;
        LONGLONG offsetSeconds; // from now: negative is in the past
        bool starts;
        bool stampAfter; // a stamp of about now afterwards
    } rows[] = {
        {0, true, -10, true, false}, // an orderly stop before: the stamp goes
        {1, true, -10, false, true}, {1, true, -290, false, true}, {1, true, -301, true, true},
        {1, true, 3600, true, true}, // the clock went back: the future stamp is stale
        {1, false, 0, true, true},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.status) + " " + std::to_string(r.offsetSeconds));
        ASSERT_TRUE(ProductValue::Status.Set(r.status));
        if (r.stamp)
        {
            const FILETIME t = SecondsFromNow(r.offsetSeconds);
            ASSERT_TRUE(ProductValue::CrashDetect.Set(&t));
        }
        else
            ProductValue::CrashDetect.Delete();
        const int refusedBefore = CountLog(REFUSED);
        if (r.starts)
        {
            StartRunning();
            Stop();
            EXPECT_EQ(CountLog(REFUSED), refusedBefore);
        }
        else
        {
            Start();
            ExpectRefused();
            EXPECT_EQ(CountLog(REFUSED), refusedBefore + 1);
        }
        FILETIME after;
        const bool has = ProductValue::CrashDetect.Get(&after);
        if (r.starts)
        {
            EXPECT_EQ(has, r.stampAfter);
            if (has)
            {
                EXPECT_GE(SecondsSince(after), 0);
                EXPECT_LE(SecondsSince(after), 120);
            }
        }
        else
        {
            // A refusal keeps the stamp as it was.
            ASSERT_TRUE(has);
            EXPECT_NEAR(static_cast<double>(SecondsSince(after)),
                        static_cast<double>(-r.offsetSeconds), 120.0);
        }
    }
    EXPECT_EQ(CountLog("The crash detection time lies in the future; it is replaced."), 1);
}

TEST_F(StartupGuardTest, TheSystemConfigurationFileIsMadeOnceAndAnotherMachinesIsRefused)
{
    Install();
    const std::string file = m_app + "/Config/system.dat";
    // Missing: made with the system directory, and the start goes on.
    StartRunning();
    Stop();
    EXPECT_EQ(ReadFileText(file), GetSystemFolder());
    // Matching: goes on.
    StartRunning();
    Stop();
    // Of another machine's image: refused with the reason.
    WriteFileText(file, "C:\\WINNT\\system32\r\n");
    Start();
    ExpectRefused();
    const std::string text = "System configuration check failed: System directory not found in "
                             "system configuration file.";
    EXPECT_EQ(CountLog(text), 1);
    const auto critical = LogLines("CRITICAL");
    EXPECT_NE(std::find(critical.begin(), critical.end(), text), critical.end());
    const auto events = EventTexts();
    EXPECT_NE(std::find(events.begin(), events.end(), "Error: " + text), events.end());
    EXPECT_EQ(ProductValue::Status.Get(), 0u); // refused before the service counted as running
}
