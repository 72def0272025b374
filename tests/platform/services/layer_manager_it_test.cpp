// The layer's own manager with a real service program: its states as other processes see
// them, its controls over the control socket, its end however it comes, and who may send it
// controls.
#include "ServicePeerFixture.h"

#include "platform/services/ServiceControlChannel.h"
#include "platform/services/ServiceDispatcher.h"
#include "platform/services/ServiceRecords.h"
#include "platform/services/ServiceWatcher.h"

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The state another process of the machine sees.
DWORD StateSeenByAnotherProcess(const std::string& name)
{
    // The child opens its own manager and service handles, so nothing held by the test process can
    // answer for it. The state comes back as the child's result; the service states run from 1 to
    // 7, so 99 can't be mistaken for one when the open or the query fails.
    return static_cast<DWORD>(RunChild(
        [&]
        {
            CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
            CServiceHandle s = OpenService(scm, name, SERVICE_QUERY_STATUS);
            SERVICE_STATUS st;
            return s && QueryServiceStatus(s, &st) ? static_cast<int>(st.dwCurrentState) : 99;
        }));
}
} // namespace

using LayerManagerTest = CServicePeerTest;

// The peer is created to hold its start: it stays in START_PENDING until Release lets it go on,
// which gives the test time to look at the pending state from both processes.
TEST_F(LayerManagerTest, AStartIsPendingWithItsCheckPointUntilTheServiceRunsThenItStopsInOrder)
{
    CServiceHandle s = CreatePeer("Peer", true);
    ASSERT_TRUE(StartService(s)) << GetLastError();
    // The peer writes this line after its SetServiceStatus call has returned, so once the line is
    // there the pending status can be read without polling.
    ASSERT_TRUE(WaitForLine("Peer", "start pending"));
    const SERVICE_STATUS_PROCESS pending = Status(s);
    EXPECT_EQ(pending.dwCurrentState, SERVICE_START_PENDING);
    // These values are the ones the peer passes in Report(SERVICE_START_PENDING, 1, 7000); it
    // accepts stop in each state but STOPPED.
    EXPECT_EQ(pending.dwCheckPoint, 1u);
    EXPECT_EQ(pending.dwWaitHint, 7000u);
    EXPECT_EQ(pending.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_NE(pending.dwProcessId, 0u);
    EXPECT_EQ(StateSeenByAnotherProcess("Peer"), SERVICE_START_PENDING);
    // The program runs from its full path as its own session, with the service's name.
    EXPECT_EQ(::getsid(static_cast<pid_t>(pending.dwProcessId)),
              static_cast<pid_t>(pending.dwProcessId));
    // The service main gets one argument, the service's name. The log path and "hold" belong to
    // the process's command line and don't reach it.
    EXPECT_TRUE(HasLine("Peer", "main 1 Peer"));

    Release("Peer");
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    EXPECT_EQ(StateSeenByAnotherProcess("Peer"), SERVICE_RUNNING);
    // A second start must fail while the first program runs, rather than launch another process.
    EXPECT_FALSE(StartService(s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    // The answer is what the service reported once its handler ran (its main may have
    // stopped it already).
    EXPECT_TRUE(st.dwCurrentState == SERVICE_STOP_PENDING || st.dwCurrentState == SERVICE_STOPPED)
        << st.dwCurrentState;
    // The handler reports STOP_PENDING before it sets the stop event, and the peer's main may then
    // replace that report with STOPPED and a hint of 0. The hint of 4000 can therefore be checked
    // only in the pending case.
    if (st.dwCurrentState == SERVICE_STOP_PENDING)
    {
        EXPECT_EQ(st.dwWaitHint, 4000u);
    }
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 0u);
    // "ended" is written after the dispatcher has returned, which is later than the STOPPED
    // report, so it has to be waited for. The handler's line was written before that report and
    // can be checked directly.
    ASSERT_TRUE(WaitForLine("Peer", "ended"));
    EXPECT_TRUE(HasLine("Peer", "control 1"));
}

// This peer is never released. Its hold loop ends only because the stop sets the event, and the
// check of that event after the loop makes it skip RUNNING.
TEST_F(LayerManagerTest, AStopThatComesWhileTheServiceStartsIsDeliveredAndItEndsStopped)
{
    CServiceHandle s = CreatePeer("Early", true);
    ASSERT_TRUE(StartService(s));
    ASSERT_TRUE(WaitForLine("Early", "start pending"));
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    EXPECT_TRUE(st.dwCurrentState == SERVICE_STOP_PENDING || st.dwCurrentState == SERVICE_STOPPED)
        << st.dwCurrentState;
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
    EXPECT_FALSE(HasLine("Early", "running"));
    // The peer writes "stopping" before it reports STOPPED, so after the wait above the log
    // already holds it.
    EXPECT_TRUE(HasLine("Early", "stopping"));
    // A stopped service takes no more controls.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

// SIGKILL leaves the peer no chance to report anything, so the STOPPED state and its exit codes
// must come from the manager's side.
TEST_F(LayerManagerTest, AKilledServiceIsStoppedWithItsExitStatusAndCanStartAgain)
{
    CServiceHandle s = CreatePeer("Victim");
    ASSERT_TRUE(StartService(s));
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    const DWORD pid = Status(s).dwProcessId;
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    // A death by signal is given as 128 plus the signal number, here 128 + 9 = 137, while the
    // Win32 code says that the process ended without stopping in order.
    EXPECT_EQ(st.dwServiceSpecificExitCode, 128u + SIGKILL);
    ASSERT_TRUE(StartService(s)) << GetLastError();
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    // A pid other than the killed one shows that RUNNING belongs to a new process and isn't left
    // over from the first run.
    EXPECT_NE(Status(s).dwProcessId, pid);
}

TEST_F(LayerManagerTest, TheServiceOutlivesTheProgramThatStartedIt)
{
    CServiceHandle s = CreatePeer("Orphan");
    // The child exits as soon as StartService returns, which may be before the service runs, so
    // the start has to complete without its starter. Its handle carries the start right alone.
    ASSERT_EQ(RunChild(
                  []
                  {
                      CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
                      CServiceHandle svc = OpenService(scm, "Orphan", SERVICE_START);
                      return svc && StartService(svc) ? 0 : 1;
                  }),
              0);
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
}

TEST_F(LayerManagerTest, ControlsReachTheHandlerAsTheServiceAcceptsThem)
{
    CServiceHandle s = CreatePeer("Controlled");
    ASSERT_TRUE(StartService(s));
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    // 128 is the lowest of a service's own controls, which end at 255, so 100 and 256 are invalid.
    // PAUSE is a valid control that this peer doesn't accept, hence its different error.
    struct Row
    {
        DWORD control;
        BOOL accepted;
        DWORD error;
        const char* handled; // the handler's line, or nullptr
    } rows[] = {
        {SERVICE_CONTROL_INTERROGATE, TRUE, 0, "control 4"},
        {200, TRUE, 0, "control 200"}, // the service's own
        {128, TRUE, 0, "control 128"},
        {SERVICE_CONTROL_PAUSE, FALSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, nullptr},
        {SERVICE_CONTROL_SHUTDOWN, FALSE, ERROR_INVALID_SERVICE_CONTROL, nullptr}, // the system's
        {100, FALSE, ERROR_INVALID_SERVICE_CONTROL, nullptr},
        {256, FALSE, ERROR_INVALID_SERVICE_CONTROL, nullptr},
    };
    for (const auto& r : rows)
    {
        SERVICE_STATUS st;
        EXPECT_EQ(ControlService(s, r.control, &st), r.accepted) << r.control;
        if (!r.accepted)
        {
            EXPECT_EQ(GetLastError(), r.error) << r.control;
        }
        else
        {
            // The peer's handler reports a new state only for stop, so an accepted control of
            // another kind leaves it RUNNING.
            EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING) << r.control;
        }
        if (r.handled)
        {
            EXPECT_TRUE(WaitForLine("Controlled", r.handled)) << r.control;
        }
    }
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_RUNNING);
}

TEST_F(LayerManagerTest, OnlyRootReachesTheControlSocket)
{
    CServiceHandle s = CreatePeer("Guarded");
    ASSERT_TRUE(StartService(s));
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    const std::string socketPath = ServiceControlSocketPath("Guarded");
    // Another user connects straight to the socket, past the manager's rights.
    const int rc = RunNobodyChild(
        [&]
        {
            // The results tell the two ways apart: 10 when the layer's own call got the stop
            // through, 11 when a plain connect succeeded. The second attempt doesn't depend on any
            // check made inside SendServiceControl.
            SERVICE_STATUS st;
            if (SendServiceControl("Guarded", SERVICE_CONTROL_STOP, st, 2000) == ERROR_SUCCESS)
                return 10;
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // snprintf ends the path with a null and cuts it at the size of sun_path instead of
            // writing past the array.
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
            const bool connected =
                ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            return connected ? 11 : 0;
        });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_RUNNING);
    // The handler logs a control before it acts on it, so the missing line shows that no stop
    // reached the service.
    EXPECT_FALSE(HasLine("Guarded", "control 1"));
}

TEST_F(LayerManagerTest, AProgramStartedByHandJoinsAsTheServiceAndASecondOneIsRefused)
{
    CServiceHandle s = CreatePeer("ByHand");
    const std::string log = LogPath("ByHand");
    const CExecSpec byHand{PeerProgram(), {"ByHand", log}};
    const pid_t first = ForkExec(byHand);
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    // Nobody called StartService here; the program's own dispatcher made the service RUNNING,
    // under the pid of the process the test forked.
    EXPECT_EQ(Status(s).dwProcessId, static_cast<DWORD>(first));
    // A second program of the same service is refused by its dispatcher.
    const int second = WaitChild(ForkExec(byHand));
    // 3 is the peer's exit code for a refused dispatcher. Both programs append to the same log, so
    // the second one's error line stands beside the first one's lines.
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(HasLine("ByHand", "dispatcher " + std::to_string(ERROR_SERVICE_ALREADY_RUNNING)));
    // Ctrl+C stops it in order.
    ASSERT_EQ(::kill(first, SIGINT), 0);
    // The signal arrives at the handler as control 1, so the peer leaves through its normal path
    // with exit code 0 instead of dying from SIGINT.
    EXPECT_EQ(WaitChild(first), 0);
    EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
    EXPECT_TRUE(HasLine("ByHand", "control 1"));
}

// Only the log is called Nobody; the service name given to the peer, NotInstalled, is one the test
// never creates.
TEST_F(LayerManagerTest, AProgramOfNoInstalledServiceCannotConnect)
{
    const std::string log = LogPath("Nobody");
    const int rc = WaitChild(ForkExec({PeerProgram(), {"NotInstalled", log}}));
    EXPECT_EQ(rc, 3);
    EXPECT_TRUE(
        HasLine("Nobody", "dispatcher " + std::to_string(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)));
}

TEST_F(LayerManagerTest, TheProgramGetsTheServiceEnvironmentAndNoneOfTheCallers)
{
    ::setenv("QV_CALLER_SECRET", "do-not-pass", 1);
    // The variable is set in this very process while the environment is built, so plain
    // inheritance would show up in the list.
    const auto env = ServiceEnvironment();
    ::unsetenv("QV_CALLER_SECRET");
    bool machine = false;
    for (const auto& e : env)
    {
        EXPECT_EQ(e.find("QV_CALLER_SECRET"), std::string::npos) << e;
        // The one entry that must be present ties the service to the machine root this test uses.
        machine = machine || e == "QV_MACHINE=" + GetMachineRoot();
    }
    EXPECT_TRUE(machine);
}
