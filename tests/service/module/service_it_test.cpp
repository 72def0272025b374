// The service program for real on a machine root of its own, under the layer's manager:
// its installation, a start that other processes see pending and then running, RPC, a stop
// that saves and ends in order, a stop during the start, a second instance, requests it
// does not know, and the console run of a terminal.
#include "RpcFault.h"
#include "ServiceRunFixture.h"

#include "common/rpc/ProtectionService.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcServer.h"
#include "service/module/ServiceModule.h"
#include "service/rules/RuleManager.h"

#include <fcntl.h>

namespace
{
// The state another process of the machine sees, with its check point.
std::pair<DWORD, DWORD> SeenByAnotherProcess()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {0, 0};
    // The query runs in a forked child, so the answer is what the service manager shows to a
    // process other than the test. A child that can't open or query the service writes nothing.
    const pid_t pid = ForkChild(
        [&]
        {
            ::close(fds[0]);
            CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
            CServiceHandle s = OpenService(scm, SERVICE_NAME, SERVICE_QUERY_STATUS);
            SERVICE_STATUS st{};
            if (!s || !QueryServiceStatus(s, &st))
                return 1;
            const DWORD both[2] = {st.dwCurrentState, st.dwCheckPoint};
            return ::write(fds[1], both, sizeof both) == sizeof both ? 0 : 2;
        });
    ::close(fds[1]);
    // The read ends only when no write end of the pipe is open, which is why the parent closed its
    // own copy first. The child is reaped after its output has been drained.
    const std::string text = ReadToEnd(fds[0]);
    WaitChild(pid);
    DWORD both[2] = {0, 0};
    // Two DWORDs make 8 bytes; with anything else the pair stays {0, 0}. No service state has the
    // value 0 (stopped is 1, start pending 2, running 4), so a failed query can't pass for a real
    // state.
    if (text.size() == sizeof both)
        std::memcpy(both, text.data(), sizeof both);
    return {both[0], both[1]};
}

// The tests take this line as the sign that the start has got as far as the RPC endpoint and is
// retrying there. CountLog compares whole texts, so it must match the logged line exactly.
const char* const DUPLICATE =
    "RPC server: RpcServerUseProtseqEp returned RPC_S_DUPLICATE_ENDPOINT. Trying again...";
} // namespace

using ServiceRunTest = CServiceRunTest;

TEST_F(ServiceRunTest, InstallationMakesTheServiceAndBothDriversAndRemovalLeavesTheDrivers)
{
    // Set to 1 first, so that the 0 read after the installation shows that the program reset it.
    ASSERT_TRUE(ProductValue::Status.Set(1));
    Install();
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The configuration expected of each service. Dependencies are compared as a vector, so their
    // order counts too. The drivers are expected with an empty description and an empty account.
    struct Row
    {
        const char* name;
        DWORD type, start;
        std::string binary, display, description;
        std::vector<std::string> depends;
        const char* account;
    } rows[] = {
        {"MVObSrvr1",
         SERVICE_KERNEL_DRIVER,
         SERVICE_DEMAND_START,
         m_windowsApp + "\\Drivers\\MVObSrvr1\\mvobsrvr.sys",
         "MVObSrvr1: Process creation detector.",
         "",
         {},
         ""},
        {"MVFileSv2",
         SERVICE_KERNEL_DRIVER,
         SERVICE_DEMAND_START,
         m_windowsApp + "\\Drivers\\MVFileSv2\\mvfilesv.sys",
         "MVFileSv2: File activity detector.",
         "",
         {},
         ""},
        {"QuillorvaneSrv",
         SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
         SERVICE_AUTO_START,
         "\"" + m_windowsApp + "\\QuillorvaneSrv.exe\" /AsService",
         "QuillorvaneSrv",
         "Monitors process activities and optionally suspends disallowed processes.",
         {"MVObSrvr1", "MVFileSv2"},
         "LocalSystem"},
    };
    for (const auto& r : rows)
    {
        CServiceHandle s = OpenService(scm, r.name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(s) << r.name;
        CServiceConfig c;
        ASSERT_TRUE(QueryServiceConfig(s, c));
        EXPECT_EQ(c.serviceType, r.type) << r.name;
        EXPECT_EQ(c.startType, r.start) << r.name;
        EXPECT_EQ(c.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL)) << r.name;
        EXPECT_EQ(c.binaryPathName, r.binary) << r.name;
        EXPECT_EQ(c.displayName, r.display) << r.name;
        EXPECT_EQ(c.description, r.description) << r.name;
        EXPECT_EQ(c.dependencies, r.depends) << r.name;
        EXPECT_EQ(c.serviceStartName, r.account) << r.name;
        SERVICE_STATUS st;
        ASSERT_TRUE(QueryServiceStatus(s, &st));
        // Installing only registers the services: none of them, the drivers included, may have
        // been started by it.
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED) << r.name;
    }
    EXPECT_TRUE(InOrder({"------------- QuillorvaneSrv Service Installation -------------",
                         "MVObSrvr1: Driver service does not exists! Creating the driver service.",
                         "MVFileSv2: Driver service does not exists! Creating the driver service.",
                         "Installation DONE."}));
    // Installing again removes it first and makes it anew.
    Install();
    // The log keeps the lines of earlier runs of the program, so two installations give a count of
    // 2.
    EXPECT_EQ(CountLog("Installation DONE."), 2);

    // Removal takes the service away; the drivers stay installed.
    ASSERT_TRUE(ProductValue::Status.Set(1));
    EXPECT_EQ(RunProgram({"/UnregServer"}), 0);
    EXPECT_FALSE(OpenService(scm, SERVICE_NAME, SERVICE_QUERY_STATUS));
    // The last error belongs to the failed OpenService just above and has to be read before
    // another service call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(OpenService(scm, "MVObSrvr1", SERVICE_QUERY_STATUS));
    EXPECT_TRUE(OpenService(scm, "MVFileSv2", SERVICE_QUERY_STATUS));
    EXPECT_EQ(CountLog("---------------- QuillorvaneSrv Uninstall --------------------"), 1);
    // RegServer with nothing installed only resets "status".
    EXPECT_EQ(RunProgram({"-regserver"}), 0);
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
    EXPECT_FALSE(OpenService(scm, SERVICE_NAME, SERVICE_QUERY_STATUS));
}

TEST_F(ServiceRunTest, AStartIsSeenPendingThenRunningAnsweringRpcAndTheStopSavesInOrder)
{
    Install();
    {
        // A rule and a program file stored before the service starts.
        CRuleManagerSetup setup;
        setup.applicationFolder = m_windowsApp;
        CRuleManager rules(setup);
        // The rule is written through the same manager class and into the same application folder
        // that the service uses. "KeepMe" is looked for again after the stop, which shows that the
        // rule survived both the service's load and its save.
        ASSERT_EQ(rules.AddRule("KeepMe\t0\t0\t0\t\t\t\t0\t0"), 0u);
        ASSERT_TRUE(rules.Save());
    }
    // Another server holds the endpoint for a while: the start stays pending.
    auto blocker = std::make_unique<CRpcServer>();
    // The test process itself takes the endpoint, and it stays taken for as long as this object
    // lives.
    ASSERT_EQ(blocker->UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, QV_RPC_LOCAL_ENDPOINT), RPC_S_OK);
    // Start and not StartRunning: the running state can't be reached while the endpoint is taken,
    // so waiting for it here would only time out.
    Start();
    // Once this line is logged the start is held at a known step, so the pending state can be read
    // without racing against the service.
    ASSERT_TRUE(WaitUntil([&] { return CountLog(DUPLICATE) > 0; }, SERVICE_START_MS)) << LogText();
    const auto pending = SeenByAnotherProcess();
    EXPECT_EQ(pending.first, SERVICE_START_PENDING);
    EXPECT_GT(pending.second, 3u); // a check point for each step done
    EXPECT_EQ(ProductValue::Status.Get(), 1u);
    // Destroying the server gives the endpoint back, and a later retry of the service can then
    // succeed.
    blocker.reset();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << LogText();
    EXPECT_EQ(SeenByAnotherProcess().first, SERVICE_RUNNING);
    // An exact comparison: a further accepted control, such as pause, would fail it as well.
    EXPECT_EQ(Status().dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

    // A client reaches it over the local channel.
    std::string text;
    RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "", QV_RPC_LOCAL_ENDPOINT, nullptr, &text);
    RPC_BINDING_HANDLE binding;
    ASSERT_EQ(RpcBindingFromStringBinding(text, &binding), RPC_S_OK);
    ProtectionService_SetImplicitBinding(binding);
    // Starts at -1, so a 0 can only have come from the call. CodeOf gives the RPC status
    // separately from the procedure's own result. No RPC_Connect comes before it: the ping is
    // answered without a login.
    LONG ping = -1;
    EXPECT_EQ(CodeOf([&] { ping = RPC_Ping(); }), RPC_S_OK);
    EXPECT_EQ(ping, 0);
    // The implicit binding is cleared before its handle is freed, so that no later call goes out
    // over a freed binding.
    ProtectionService_SetImplicitBinding(nullptr);
    RpcBindingFree(&binding);

    Stop();
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(Service(), &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
    FILETIME stamp;
    EXPECT_FALSE(ProductValue::CrashDetect.Get(&stamp));
    // The lists and the rules are on disk.
    EXPECT_NE(ReadFileText(m_app + "/Config/QVRules.xml").find("KeepMe"), std::string::npos);
    for (const char* list : {"QVSuspended.xml", "QVRecorded.xml", "QVLogged.xml"})
        EXPECT_TRUE(std::filesystem::exists(m_app + "/Config/" + list)) << list;
    // InOrder looks for each line after the place of the one before and lets other lines stand
    // between them. What is fixed here is the sequence: RPC ends before the configuration is
    // saved, and the save comes before the process monitor shuts down.
    EXPECT_TRUE(InOrder({
        "---------------- QuillorvaneSrv started --------------------",
        "Main: Starting server module.",
        "Main: Verifying installation.",
        "Main: Checking system configuration.",
        "Main: Loading user database.",
        "Main: Loading certificates.",
        "Main: Loading rules.",
        "Main: Starting the shutdown monitor.",
        "MonitorDlg: Started.",
        "Main: Starting the desktop monitor.",
        "Main: Starting the Process Monitor.",
        "Main: Starting the RPC server thread.",
        "Main: Waiting for RPC server to start...",
        "RPC server: RPC server started!",
        "Main: Entering main message loop.",
        "'Stop' service request received.",
        "Stopping RPC listen.",
        "Unregistering RPC server.",
        "Saving configuration.",
        "Shutting down process monitor...",
        "Done. Exiting program.",
    }));
    // The stopped state can be seen before its event is written, so the test waits for the event
    // before it compares the whole list. That comparison is exact: an extra event fails it.
    ASSERT_TRUE(WaitForEvent("Information: Service stopped"));
    EXPECT_EQ(EventTexts(), (std::vector<std::string>{"Information: Service started",
                                                      "Information: Service stopped"}));
    for (const auto& e : Events())
    {
        EXPECT_EQ(e.source, SERVICE_NAME);
        EXPECT_EQ(e.eventId, QV_EVENT_ID);
    }
}

TEST_F(ServiceRunTest, AStopDuringTheStartIsNotLostAndTheServiceEndsStopped)
{
    Install();
    // This endpoint is not released before the test ends. The service can therefore not finish its
    // start, and has to leave its retries because of the stop request alone.
    auto blocker = std::make_unique<CRpcServer>();
    ASSERT_EQ(blocker->UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, QV_RPC_LOCAL_ENDPOINT), RPC_S_OK);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return CountLog(DUPLICATE) > 0; }, SERVICE_START_MS)) << LogText();
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(Service(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
    // The reply to the control already carries the new state, although the start was still under
    // way when the request came.
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED)) << LogText();
    ASSERT_TRUE(QueryServiceStatus(Service(), &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_EQ(CountLog("Main: Entering main message loop."), 0);
    EXPECT_TRUE(InOrder({"'Stop' service request received.",
                         "Main: The service was stopped while it started.", "Saving configuration.",
                         "Done. Exiting program."}));
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
    ASSERT_TRUE(WaitForEvent("Information: Service stopped"));
    // The service never reached running, so there is no "Service started" event before this one.
    EXPECT_EQ(EventTexts(), std::vector<std::string>{"Information: Service stopped"});
}

TEST_F(ServiceRunTest, ASecondInstanceIsRefusedAndLeavesTheRegistryAlone)
{
    Install();
    StartRunning();
    std::string out;
    // RunProgram waits for the second instance to end, so the checks below see all that it did.
    // Exit code 1 is the refusal.
    EXPECT_EQ(RunProgram({}, &out), 1) << out;
    EXPECT_EQ(CountLog("Quillorvane server is already started!"), 1);
    // An orderly end writes 0 here, as the other tests check. The value must still be 1, because
    // the first instance is running.
    EXPECT_EQ(ProductValue::Status.Get(), 1u);
    FILETIME stamp;
    EXPECT_FALSE(ProductValue::CrashDetect.Get(&stamp));
    EXPECT_EQ(Status().dwCurrentState, SERVICE_RUNNING);
    Stop();
}

TEST_F(ServiceRunTest, UnknownRequestsAreReportedAndChangeNothing)
{
    Install();
    StartRunning();
    SERVICE_STATUS st;
    // Windows leaves the control codes 128 to 255 to the service itself, so 200 is a valid request
    // to send and it is up to the service to reject it.
    ASSERT_TRUE(ControlService(Service(), 200, &st)) << GetLastError();
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(WaitUntil([&] { return CountLog("Bad service request: 200") == 1; }));
    EXPECT_EQ(Status().dwCurrentState, SERVICE_RUNNING);
    const auto events = EventTexts();
    EXPECT_NE(std::find(events.begin(), events.end(), "Error: Bad service request"), events.end());
    // A known request after the unknown one shows that the control handler still answers.
    ASSERT_TRUE(ControlService(Service(), SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    Stop();
}

TEST_F(ServiceRunTest, TheConsoleRunShowsTheLogOnItsTerminalAndCtrlCStopsItInOrder)
{
    Install();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string program = ServiceProgram();
    // The exec keeps the process id, so the id returned here is also the service's. The state
    // check and the signal below rely on that.
    const pid_t pid = ForkChild(
        [&]
        {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(program.c_str(), program.c_str(), "/AsServiceConsole", nullptr);
            // Reached only when the exec fails; the 127 would then show up at WaitChild, which
            // expects 0.
            return 127;
        });
    ::close(fds[1]);
    // Started by hand, it is the service for every process.
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << LogText();
    EXPECT_EQ(Status().dwProcessId, static_cast<DWORD>(pid));
    // SIGINT is what a terminal sends for Ctrl+C. The program's output is a pipe here, so the test
    // sends the signal itself.
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Returns when the program has closed its output, so the text includes the lines logged during
    // the stop.
    const std::string terminal = ReadToEnd(fds[0]);
    EXPECT_EQ(WaitChild(pid), 0);
    EXPECT_EQ(Status().dwCurrentState, SERVICE_STOPPED);
    // A terminal line has its level and its text after tabs. The search starts at the first tab,
    // so whatever stands before it is not compared.
    for (const char* line :
         {"\tUSER\tMain: Entering main message loop.\n",
          "\tUSER\t'Stop' service request received.\n", "\tUSER\tDone. Exiting program.\n"})
        EXPECT_NE(terminal.find(line), std::string::npos) << line << terminal;
    EXPECT_EQ(ProductValue::Status.Get(), 0u);
}
