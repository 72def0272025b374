/*
 * Runs the Frontwin program against the windows A and B of a peer process and checks its exit
 * status and which window is in front afterwards. The fixture first writes the product key that
 * Frontwin checks, then starts the peer. Window handles go to the program as decimal text, and the
 * peer is asked by message for the foreground window.
 */
#include "companions/frontwin/Frontwin.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/PeerProcess.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <memory>

namespace
{
std::string FrontwinPath()
{
    return std::string(QV_BIN_DIR) + "/Frontwin";
}

class FrontwinTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The installation check of Frontwin passes: the product key names our folder.
        std::string windowsBin = std::string("C:") + QV_BIN_DIR;
        // A folder such as /opt/bin is stored as C:\opt\bin.
        for (char& c : windowsBin)
            if (c == '/')
                c = '\\';
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane"), 0);
        ASSERT_EQ(key.SetStringValue("ApplicationPath", windowsBin), 0);
        m_peer = std::make_unique<CPeerProcess>();
        ASSERT_TRUE(m_peer->Started());
    }

    HWND Foreground() { return static_cast<HWND>(SendMessage(m_peer->A(), PEER_FOREGROUND, 0, 0)); }

    // Declared before m_peer and therefore destroyed after it.
    CTempMachine m_machine;
    std::unique_ptr<CPeerProcess> m_peer;
};

TEST_F(FrontwinTest, RaisesTheWindowOfAnotherProcess)
{
    // B has to be in front first, or raising A would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return Foreground() == m_peer->B(); }));
    EXPECT_EQ(RunProgram({FrontwinPath(), std::to_string(m_peer->A())}), 0);
    EXPECT_EQ(Foreground(), m_peer->A());
    // Further arguments are ignored.
    EXPECT_EQ(RunProgram({FrontwinPath(), std::to_string(m_peer->B()), "extra"}), 0);
    EXPECT_EQ(Foreground(), m_peer->B());
}

TEST_F(FrontwinTest, FailsWithoutAWindowAndChangesNothing)
{
    ASSERT_TRUE(PumpUntil([&] { return Foreground() == m_peer->B(); }));
    ASSERT_EQ(SendMessage(m_peer->A(), PEER_DESTROY_B, 0, 0), TRUE);
    // Only the low eight bits of the result arrive, so -1 is seen as 255.
    const int failed = FRONTWIN_FAILED & 0xFF; // -1 as an exit status
    const struct
    {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"no argument", {FrontwinPath()}},
        {"not a number", {FrontwinPath(), "window"}},
        {"negative", {FrontwinPath(), "-1"}},
        {"unknown handle", {FrontwinPath(), "123456789"}},
        {"closed window", {FrontwinPath(), std::to_string(m_peer->B())}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunProgram(c.args), failed) << c.what;
    // With B closed, A must still not have been brought forward.
    EXPECT_NE(Foreground(), m_peer->A());
}
} // namespace
