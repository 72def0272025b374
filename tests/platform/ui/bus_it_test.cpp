#include "common/ui/BringToFront.h"
#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"
#include "platform/process/ProcFs.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/PeerProcess.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "ChildProcess.h"
#include "FileText.h"
#include "HoldingChild.h"
#include "TempMachine.h"

#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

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
        ASSERT_TRUE(SendMessageTimeout(m_peer->A(), WM_COPYDATA, 0,
                                       reinterpret_cast<LPARAM>(&block), SMTO_NORMAL, 5000,
                                       &result));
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
    ASSERT_TRUE(
        SendMessageTimeout(m_peer->A(), PEER_CALL_BACK, hwnd, 0, SMTO_NORMAL, 5000, &result));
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
    ASSERT_TRUE(
        PumpUntil([&] { return SendMessage(m_peer->A(), PEER_FOREGROUND, 0, 0) == m_peer->B(); }));
    BringProcessToFront(m_peer->Pid(), 500);
    EXPECT_TRUE(
        PumpUntil([&] { return SendMessage(m_peer->A(), PEER_FOREGROUND, 0, 0) == m_peer->A(); }));
    // A process that is gone: nothing happens, nothing fails.
    BringProcessToFront(0x3FFFFFF0u, 100);
}
} // namespace

namespace
{
// A Unix socket bound at path and left without a listener, as a program that ended leaves
// its bus socket.
bool LeaveSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// A pid whose process has ended.
pid_t EndedProcess()
{
    const pid_t pid = ForkChild([] { return 0; });
    WaitChild(pid);
    return pid;
}

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

class UserBusTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        GetRunFolder(); // root makes the layout, as the service does on a real machine
    }

    CTempMachine m_machine;
};
} // namespace

TEST_F(UserBusTest, RootReachesAUsersWindowsAndTheUserCannotReachRoots)
{
    CPeerProcess peer(/*asNobody*/ true);
    ASSERT_TRUE(peer.Started());
    // The peer's socket is in nobody's own folder; its handles lead there.
    EXPECT_TRUE(
        Exists(GetUserRunFolder(ERunFolder::Bus, NOBODY) + "/" + std::to_string(peer.Pid())));
    EXPECT_EQ(SendMessage(peer.A(), PEER_CALC, 5, -3), 7);
    EXPECT_EQ(GetWindowThreadProcessId(peer.A()), peer.Pid());
    EXPECT_EQ(FindWindow("QvPeerMain", "Peer B"), peer.B());

    // Root's window refuses the user's program, which learns that it was refused (before
    // anything reaches the window: this process's GUI thread waits for the program here).
    QWidget mine;
    const HWND hwnd =
        RegisterWindow(&mine, "QvTestRoot", [](CWindowMessage&) -> LRESULT { return 4; });
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(RunProgram({PeerPath(), "send", std::to_string(hwnd)}, /*asNobody*/ true),
              PEER_SEND_REFUSED);
}

TEST_F(UserBusTest, AnotherUserCannotKeepOthersFromGettingWindows)
{
    QWidget first;
    ASSERT_NE(RegisterWindow(&first, "QvTestFirst", nullptr), 0u);
    const std::string claims = GetRunFolder(ERunFolder::WindowHandles);
    ASSERT_FALSE(claims.empty());
    const DWORD self = static_cast<DWORD>(::getpid());
    // The attacker locks whatever it can open of the claims, plants claims (one naming
    // this process) and files under the pids programs will have next, in every place it
    // may write, and keeps all that while others make windows.
    CHoldingChild attacker(
        NOBODY, NOBODY,
        [&]
        {
            for (const auto& e : std::filesystem::directory_iterator(claims))
            {
                const int fd = ::open(e.path().c_str(), O_RDONLY);
                if (fd < 0 || ::flock(fd, LOCK_SH) != 0)
                    return false;
            }
            const int folder = ::open(claims.c_str(), O_RDONLY | O_DIRECTORY);
            if (folder < 0 || ::flock(folder, LOCK_EX) != 0)
                return false;
            const std::string own = GetRunFolder(ERunFolder::Bus);
            const auto st = ReadProcStat(self);
            if (own.empty() || !st)
                return false;
            WriteFileText(claims + "/1",
                          std::to_string(self) + " " + std::to_string(st->startTicks) + "\n");
            for (DWORD pid = self + 1; pid < self + 200; ++pid)
            {
                WriteFileText(claims + "/" + std::to_string(pid), std::to_string(pid) + " 0\n");
                if (!LeaveSocket(own + "/" + std::to_string(pid)))
                    return false;
            }
            return true;
        });
    ASSERT_TRUE(attacker.Holding());

    // Windows of this process: more than a block's worth, each with a handle of its own.
    std::vector<std::unique_ptr<QWidget>> widgets;
    std::set<HWND> handles;
    for (int i = 0; i < 300; ++i)
    {
        widgets.push_back(std::make_unique<QWidget>());
        const HWND hwnd = RegisterWindow(widgets.back().get(), "QvTestMany", nullptr);
        ASSERT_NE(hwnd, 0u);
        handles.insert(hwnd);
        EXPECT_EQ(GetWindowThreadProcessId(hwnd), self);
    }
    EXPECT_EQ(handles.size(), 300u);
    // A program that starts now gets its windows and its messages.
    CPeerProcess peer;
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(SendMessage(peer.A(), PEER_CALC, 20, 2), 42);
    // The planted claim naming this process leads nowhere: its block is not this process's.
    EXPECT_FALSE(IsWindow(1 * 256 + 1));
    EXPECT_EQ(attacker.Release(), 0);
}

TEST_F(UserBusTest, EndpointsOfEndedProcessesAreRemovedByTheirUserOrRoot)
{
    const pid_t first = EndedProcess();
    const pid_t second = EndedProcess();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const std::string claims = GetRunFolder(ERunFolder::WindowHandles);
    // A user's program that ended left its socket: the user's next program removes it.
    ASSERT_EQ(
        RunNobodyChild(
            [&] {
                return LeaveSocket(GetRunFolder(ERunFolder::Bus) + "/" + std::to_string(first)) ? 0
                                                                                                : 1;
            }),
        0);
    const std::string users = GetUserRunFolder(ERunFolder::Bus, NOBODY);
    ASSERT_TRUE(Exists(users + "/" + std::to_string(first)));
    EXPECT_EQ(RunNobodyChild([] { return QvUi::EnsureBusListening() ? 0 : 1; }), 0);
    EXPECT_FALSE(Exists(users + "/" + std::to_string(first)));

    // Another one left its socket and its claim, and root's program left one too: root
    // removes them all when its bus starts. A live pid's name stays.
    ASSERT_EQ(RunNobodyChild(
                  [&]
                  {
                      WriteFileText(claims + "/77", std::to_string(second) + " 1\n");
                      return LeaveSocket(users + "/" + std::to_string(second)) &&
                                     LeaveSocket(users + "/1")
                                 ? 0
                                 : 1;
                  }),
              0);
    const std::string roots = GetRunFolder(ERunFolder::Bus) + "/" + std::to_string(first);
    ASSERT_TRUE(LeaveSocket(roots));
    QWidget mine;
    ASSERT_NE(RegisterWindow(&mine, "QvTestSweep", nullptr), 0u);
    EXPECT_FALSE(Exists(roots));
    EXPECT_FALSE(Exists(users + "/" + std::to_string(second)));
    EXPECT_FALSE(Exists(claims + "/77"));
    EXPECT_TRUE(Exists(users + "/1"));
}
