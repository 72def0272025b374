// The table of a user's consoles: hosts found without regard to case, a slot per host,
// names cut to 31 characters, a full table that keeps every running console's slot, table
// of consoles that died never given out; and "/h" climbing to the top window.
#include "ChildProcess.h"
#include "TempMachine.h"

#include "console/shell/InstanceTable.h"
#include "console/shell/QVCmdLine.h"
#include "platform/ui/GuiThread.h"

#include <QWidget>

#include <gtest/gtest.h>

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
class CInstanceTableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(QvUi::AttachGuiThread() || QvUi::IsGuiThread());
        for (int i = 0; i < 12; ++i)
        {
            m_widgets.push_back(std::make_unique<QWidget>());
            m_windows.push_back(RegisterWindow(m_widgets.back().get(), "QVTestConsole", nullptr));
            ASSERT_NE(0u, m_windows.back());
        }
    }

    std::vector<std::string> Hosts()
    {
        std::vector<std::string> hosts;
        for (const CInstanceSlot& slot : ReadInstanceSlots())
            hosts.push_back(slot.host);
        return hosts;
    }

    CTempMachine m_machine;
    std::vector<std::unique_ptr<QWidget>> m_widgets;
    std::vector<HWND> m_windows;
};

TEST_F(CInstanceTableTest, RegisterFindAndRelease)
{
    EXPECT_EQ(NO_INSTANCE, FindInstance("(local host)"));
    ASSERT_TRUE(RegisterInstance(m_windows[0], "(local host)", "(local host)"));
    ASSERT_TRUE(RegisterInstance(m_windows[1], "srv", "srv"));
    const struct
    {
        const char* host;
        HWND found;
    } cases[] = {
        {"(local host)", m_windows[0]}, {"(LOCAL HOST)", m_windows[0]},
        {"SRV", m_windows[1]},          {"localhost", NO_INSTANCE}, // names compare as given
        {"srv2", NO_INSTANCE},          {"", NO_INSTANCE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, FindInstance(c.host)) << c.host;
    // The same host again renews the window of its slot.
    ASSERT_TRUE(RegisterInstance(m_windows[2], "srv", "srv"));
    EXPECT_EQ(m_windows[2], FindInstance("srv"));
    const std::vector<std::string> hosts = Hosts();
    EXPECT_EQ(8, std::count(hosts.begin(), hosts.end(), std::string())) << "one slot per host";
    // Long names are cut.
    const std::string longName(40, 'h');
    ASSERT_TRUE(RegisterInstance(m_windows[3], longName, longName));
    EXPECT_EQ(m_windows[3], FindInstance(longName.substr(0, 31)));
    EXPECT_EQ(NO_INSTANCE, FindInstance(longName));
    // Released: no longer found; the slot is free again.
    UnregisterInstance(m_windows[2]);
    EXPECT_EQ(NO_INSTANCE, FindInstance("srv"));
    EXPECT_EQ(m_windows[0], FindInstance("(local host)"));
    ASSERT_TRUE(RegisterInstance(m_windows[4], "other", "other"));
    EXPECT_EQ("other", Hosts()[1]);
}

TEST_F(CInstanceTableTest, AFullTableKeepsEveryRunningConsole)
{
    for (size_t i = 0; i < INSTANCE_SLOTS; ++i)
    {
        const std::string host = "host" + std::to_string(i);
        ASSERT_TRUE(RegisterInstance(m_windows[i], host, host)) << i;
    }
    // The eleventh is reported and registered nowhere; slot 0 stays.
    EXPECT_FALSE(RegisterInstance(m_windows[10], "host10", "host10"));
    EXPECT_EQ(NO_INSTANCE, FindInstance("host10"));
    EXPECT_EQ(m_windows[0], FindInstance("host0"));
    EXPECT_EQ("host0", Hosts()[0]);
    // A console that ends makes room.
    UnregisterInstance(m_windows[5]);
    EXPECT_TRUE(RegisterInstance(m_windows[10], "host10", "host10"));
    EXPECT_EQ("host10", Hosts()[5]);
}

TEST_F(CInstanceTableTest, TheSlotOfAConsoleThatDiedIsNotUsed)
{
    // A console process registers and dies without releasing its slot.
    ASSERT_EQ(0, RunChild([&] { return RegisterInstance(m_windows[0], "srv", "srv") ? 0 : 1; }));
    const std::vector<CInstanceSlot> table = ReadInstanceSlots();
    ASSERT_EQ("srv", table[0].host);
    EXPECT_NE(static_cast<DWORD>(::getpid()), table[0].pid);
    EXPECT_FALSE(IsLiveInstance(table[0]));
    EXPECT_EQ(NO_INSTANCE, FindInstance("srv"));
    // A window of a live process that is not the slot's own does not count either.
    CInstanceSlot foreign = table[0];
    foreign.pid = 1;
    EXPECT_FALSE(IsLiveInstance(foreign));
    // The next console takes the slot over.
    ASSERT_TRUE(RegisterInstance(m_windows[1], "other", "other"));
    EXPECT_EQ("other", Hosts()[0]);
    EXPECT_EQ(m_windows[1], FindInstance("other"));
}

TEST_F(CInstanceTableTest, TheParentWindowOptionClimbsToTheTopWindow)
{
    QWidget top;
    const HWND topWnd = RegisterWindow(&top, "QVTestTop", nullptr);
    auto* middle = new QWidget(&top);
    const HWND middleWnd = RegisterWindow(middle, "QVTestMiddle", nullptr, topWnd);
    auto* inner = new QWidget(middle);
    const HWND innerWnd = RegisterWindow(inner, "QVTestInner", nullptr, middleWnd);
    const struct
    {
        HWND given;
        HWND result;
    } cases[] = {
        {innerWnd, topWnd}, {middleWnd, topWnd}, {topWnd, topWnd}, {0, 0}, {987654, 987654}};
    for (const auto& c : cases)
    {
        CQVCmdLine line;
        line.ParseCommandLine({"/h", std::to_string(c.given)});
        EXPECT_EQ(c.result, line.m_hParentWnd) << c.given;
    }
}
} // namespace
