// Consoles of one user as the real program: a second console started for the host that a
// first one serves hands its request over and exits; a killed console's slot is not used;
// the window takes quick-administration requests from the user's programs and refuses
// those of another user.
#include "ConsoleHostFixture.h"

#include "console/shell/InstanceTable.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
constexpr LONG SUSPENDED_LIST = 20;

class CConsolesTest : public CConsoleHostTest
{
  protected:
    void TearDown() override
    {
        m_consoles.clear();
        CConsoleHostTest::TearDown();
    }

    CProgram& Start(const std::vector<std::string>& args,
                    const std::string& program = "Quillorvane", bool asNobody = false)
    {
        const std::string output = m_machine.Path("out" + std::to_string(m_consoles.size()));
        m_consoles.push_back(std::make_unique<CProgram>(program, args, output, asNobody));
        return *m_consoles.back();
    }

    // The slot of a console process, once it registered.
    CInstanceSlot WaitForSlot(const CProgram& console)
    {
        CInstanceSlot found;
        WaitUntil(
            [&]
            {
                for (const CInstanceSlot& slot : ReadInstanceSlots())
                    if (slot.pid == static_cast<DWORD>(console.Pid()) && !slot.host.empty())
                    {
                        found = slot;
                        return true;
                    }
                return false;
            },
            60000);
        return found;
    }

    std::vector<std::unique_ptr<CProgram>> m_consoles;
};

TEST_F(CConsolesTest, TheSecondConsoleHandsItsRequestToTheFirst)
{
    CProgram& first = Start({"(local host)"});
    const CInstanceSlot slot = WaitForSlot(first);
    ASSERT_EQ("(local host)", slot.host) << first.Output();
    EXPECT_TRUE(IsLiveInstance(slot));

    // Started again for the host (other capitals): the request goes to the first console.
    CProgram& second = Start({"(LOCAL HOST)", "/p", "424242"});
    EXPECT_EQ(0, second.Wait(60000)) << second.Output();
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return LogText().find("Quick administration request 170 for process 424242.") !=
                   std::string::npos;
        },
        60000))
        << LogText();
    EXPECT_NE(std::string::npos,
              LogText().find("Handed over to the console serving (LOCAL HOST)."));
    // The table still names the first console only.
    int used = 0;
    for (const CInstanceSlot& s : ReadInstanceSlots())
        used += !s.host.empty();
    EXPECT_EQ(1, used);
    EXPECT_EQ(-1, first.Wait(0)) << "the first console still runs";
}

TEST_F(CConsolesTest, AKilledConsolesSlotIsNotUsed)
{
    CProgram& first = Start({"(local host)"});
    const CInstanceSlot slot = WaitForSlot(first);
    ASSERT_EQ("(local host)", slot.host) << first.Output();
    first.Kill();
    EXPECT_FALSE(IsLiveInstance(ReadInstanceSlots()[0]));
    EXPECT_EQ(NO_INSTANCE, FindInstance("(local host)"));

    // The next console does not post to the dead window: it serves the host itself, in the
    // slot the dead one left.
    CProgram& second = Start({"(local host)", "/p", "31337"});
    const CInstanceSlot taken = WaitForSlot(second);
    EXPECT_EQ("(local host)", taken.host) << second.Output();
    EXPECT_EQ(static_cast<DWORD>(second.Pid()), ReadInstanceSlots()[0].pid);
    EXPECT_EQ(std::string::npos, LogText().find("Handed over"));
    // It shows its own request: the process is unknown.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return LogText().find("Quick administration request 170 for process 31337.") !=
                   std::string::npos;
        },
        60000))
        << LogText();
}

TEST_F(CConsolesTest, OnlyTheUsersProgramsReachTheWindow)
{
    // A process the host holds before the console starts, so that the console has it.
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    const std::string pid = std::to_string(held.pid);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const auto lines =
                RunClient(READER, {[](CChildClient& c) { return WalkAll(c, SUSPENDED_LIST); }});
            return lines.size() == 1 && lines[0].find(held.windowsPath) != std::string::npos;
        },
        30000));

    CProgram& console = Start({"(local host)"});
    const CInstanceSlot slot = WaitForSlot(console);
    ASSERT_FALSE(slot.host.empty()) << console.Output();
    const std::string hwnd = std::to_string(slot.hwnd);
    const std::string show = std::to_string(WM_QA_SHOW_PROCESS);
    // Another user's program is refused before anything reaches the window.
    CProgram& stranger = Start({"send", hwnd, show, pid}, "qv_console_poster", true);
    EXPECT_EQ(3, stranger.Wait(60000)) << stranger.Output();
    EXPECT_EQ(std::string::npos, LogText().find("for process " + pid + "."));
    // A program of the same user is served: the console shows the held process.
    CProgram& own = Start({"send", hwnd, show, pid}, "qv_console_poster");
    EXPECT_EQ(0, own.Wait(60000)) << own.Output();
    EXPECT_EQ("0\n", own.Output());
    EXPECT_NE(std::string::npos,
              LogText().find("Quick administration request 170 for process " + pid + "."));
}
} // namespace
