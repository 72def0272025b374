// Closing Explorer's folder windows for an apply: asked once, answered from the remembered
// answer when nothing may be shown, and not asked again during the apply once refused.
#include "SdmTestSupport.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/ui/GuiThread.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs a separate peer program called explorer and tells from its output and exit whether
// CSolvendaUtil::CloseExplorer closed it. SetUp forbids any user interface, starts the peer with
// its standard output on a pipe and waits for "ready". The tests store a remembered answer or
// leave it out, call CloseExplorer and wait for "closed" through ReadLine. A refusal lasts from
// one call to the next until EndApply, so TearDown ends the apply as well.
const std::string PEER = std::string(QV_BIN_DIR) + "/../tests/bin/explorer";

class ExplorerTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        ASSERT_TRUE(AttachTestGuiThread());
        m_previous = SdmSetModalWnd(SDM_NO_UI_WND);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], 1);
            ::execl(PEER.c_str(), "explorer", static_cast<char*>(nullptr));
            // Reached only when execl failed; _exit keeps the child from running the test
            // program's exit handlers.
            _exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
        ASSERT_TRUE(ReadLine(10000, "ready"));
    }
    void TearDown() override
    {
        // -1 marks a peer already reaped; kill(-1) would signal every process this user may
        // signal.
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        CSolvendaUtil::EndApply();
        SdmSetModalWnd(m_previous);
        CSdmMachine::TearDown();
    }

    // Whether the peer printed the line within the time.
    bool ReadLine(int ms, const std::string& line)
    {
        // Starts empty on each call, so bytes read along with an awaited line are lost to the next
        // call.
        std::string text;
        return PollUntil([&] { return text.find(line + "\n") != std::string::npos; }, ms,
                         [&]
                         {
                             pollfd p{m_out, POLLIN, 0};
                             char buffer[64];
                             if (::poll(&p, 1, 10) == 1)
                             {
                                 const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                                 if (n > 0)
                                     text.append(buffer, static_cast<size_t>(n));
                             }
                             QvUi::ProcessGuiEvents(0);
                         });
    }

    pid_t m_pid = -1;
    int m_out = -1;
    HWND m_previous = 0;
};
} // namespace

TEST_F(ExplorerTest, ARememberedYesClosesTheFolderWindows)
{
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseExplorer", "Yes");
    CSolvendaUtil::CloseExplorer("Close Explorer?");
    ASSERT_TRUE(ReadLine(10000, "closed"));
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10000));
    m_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ExplorerTest, NoAnswerLeavesThemAndIsNotAskedAgainDuringTheApply)
{
    CSolvendaUtil::BeginApply();
    CSolvendaUtil::CloseExplorer("Close Explorer?");
    // No answer is stored and none may be asked for, so the first call counts as a refusal and
    // sets the flag.
    EXPECT_EQ(CSolvendaUtil::IsCloseExplorerDone(), 1);
    // A later "yes" does not count during this apply.
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseExplorer", "Yes");
    CSolvendaUtil::CloseExplorer("Close Explorer?");
    EXPECT_FALSE(ReadLine(500, "closed"));
    // 0 means that the child is still running.
    EXPECT_EQ(waitpid(m_pid, nullptr, WNOHANG), 0);
    CSolvendaUtil::EndApply();
    CSolvendaUtil::CloseExplorer("Close Explorer?");
    EXPECT_TRUE(ReadLine(10000, "closed"));
}
