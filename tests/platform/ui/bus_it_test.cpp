#include "tests/platform/ui/PeerProcess.h"
#include "common/ui/BringToFront.h"
#include "platform/base/Errors.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <memory>

namespace
{
class BusTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        // Other users reach the run folder through the root (as on a real machine).
        ::chmod(m_machine.Root().c_str(), 0755);
        m_peer = std::make_unique<CPeerProcess>();
        ASSERT_TRUE(m_peer->Started());
    }

    void TearDown() override { m_peer.reset(); }

    CTempMachine m_machine;
    std::unique_ptr<CPeerProcess> m_peer;
};

TEST_F(BusTest, SentMessageGivesTheReceiversResult)
{
    LRESULT result = 0;
    ASSERT_TRUE(SendMessageTimeout(m_peer->A(), PEER_CALC, 20, 2, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(SendMessage(m_peer->A(), PEER_CALC, 5, -3), 7);
    EXPECT_EQ(GetWindowThreadProcessId(m_peer->A()), m_peer->Pid());
}

TEST_F(BusTest, SendTimesOutWhenTheReceiverIsBusy)
{
    LRESULT result = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMessageTimeout(m_peer->A(), PEER_SLOW, 1500, 0, SMTO_NORMAL, 200, &result));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    // Once it is free again, it answers.
    ASSERT_TRUE(SendMessageTimeout(m_peer->A(), PEER_CALC, 1, 1, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 3);
}

TEST_F(BusTest, PostedMessagesArriveInOrder)
{
    for (WPARAM i = 1; i <= 3; ++i)
        ASSERT_TRUE(PostMessage(m_peer->A(), PEER_POSTED, i, 0));
    // A send is handled after what was posted before it has been delivered.
    LRESULT result = 0;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            SendMessageTimeout(m_peer->A(), PEER_POSTED_COUNT, 0, 0, SMTO_NORMAL, 2000, &result);
            return result == 3003;
        }));
    // WM_COPYDATA is never posted: its block would be gone.
    EXPECT_FALSE(PostMessage(m_peer->A(), WM_COPYDATA, 0, 0));
}

TEST_F(BusTest, CopyDataBytesArriveIntact)
{
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 256)); // NULs and high bytes included
    const struct
    {
        const char* what;
        ULONG_PTR dwData;
        std::string data;
    } cases[] = {
        {"large block", 0x1234, bytes},
        {"host name and record", 7, std::string("HOST\0record\tline\0", 18)},
        {"empty", 99, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        COPYDATASTRUCT block{c.dwData, static_cast<DWORD>(c.data.size()),
                             c.data.empty() ? nullptr : c.data.data()};
        LRESULT result = 0;
        ASSERT_TRUE(SendMessageTimeout(m_peer->A(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block),
                                       SMTO_NORMAL, 5000, &result));
        EXPECT_EQ(result, PeerCopyDataHash(c.dwData, c.data.data(), block.cbData));
    }
}

TEST_F(BusTest, ASenderKeepsAnsweringWhileItWaits)
{
    // Our window, on our GUI thread, which is the one waiting in the send below.
    QWidget mine;
    int answered = 0;
    const HWND hwnd = RegisterWindow(&mine, "QvTestCaller",
                                     [&](CWindowMessage& msg) -> LRESULT
                                     {
                                         if (msg.message != PEER_ANSWER)
                                             return 0;
                                         ++answered;
                                         return 41;
                                     });
    ASSERT_NE(hwnd, 0u);
    LRESULT result = 0;
    ASSERT_TRUE(SendMessageTimeout(m_peer->A(), PEER_CALL_BACK, hwnd, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(answered, 1);
}

TEST_F(BusTest, WindowsOfAnotherProcessAreFoundAndChecked)
{
    EXPECT_TRUE(IsWindow(m_peer->A()));
    EXPECT_TRUE(IsWindow(m_peer->B()));
    EXPECT_EQ(FindWindow("QvPeerMain", "Peer A"), m_peer->A());
    EXPECT_EQ(FindWindow("qvpeermain", "peer b"), m_peer->B());
    EXPECT_EQ(FindWindow("QvPeerMain", "Nobody"), 0u);
    EXPECT_TRUE(IsWindowVisible(m_peer->B()));

    ASSERT_EQ(SendMessage(m_peer->A(), PEER_DESTROY_B, 0, 0), TRUE);
    EXPECT_FALSE(IsWindow(m_peer->B()));
    EXPECT_FALSE(SendMessageTimeout(m_peer->B(), PEER_CALC, 1, 1, SMTO_NORMAL, 1000, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(IsWindow(0x7FFFFF01u));
}

TEST_F(BusTest, ASenderOfAnotherUserIsRefused)
{
    const std::string target = std::to_string(m_peer->A());
    EXPECT_EQ(RunProgram({PeerPath(), "send", target}), PEER_SEND_OK);
    EXPECT_EQ(RunProgram({PeerPath(), "send", target}, /*asNobody*/ true), PEER_SEND_REFUSED);
}

TEST_F(BusTest, BringProcessToFrontRaisesItsFirstVisibleWindow)
{
    // The peer activated its second window; the first visible one comes to the front.
    ASSERT_TRUE(PumpUntil([&] { return SendMessage(m_peer->A(), PEER_FOREGROUND, 0, 0) == m_peer->B(); }));
    BringProcessToFront(m_peer->Pid(), 500);
    EXPECT_TRUE(PumpUntil([&] { return SendMessage(m_peer->A(), PEER_FOREGROUND, 0, 0) == m_peer->A(); }));
    // A process that is gone: nothing happens, nothing fails.
    BringProcessToFront(0x3FFFFFF0u, 100);
}
} // namespace
