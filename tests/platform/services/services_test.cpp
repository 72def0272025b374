/*
 * Exercises the service control calls on a temporary machine: how records are stored, which
 * arguments and rights are refused, and how drivers and programs start, stop and get deleted. The
 * fixture opens a manager handle with full rights before each test, and the tests create their
 * services through it. Refusals are checked as a pair, the failed call and then GetLastError, so
 * no other call may come between the two. Driver states are read directly after the call that
 * changes them, while the end of a program is polled for. Child processes, one of them under an
 * unprivileged user, check what the rest of the machine sees and may do.
 */
#include "ChildProcess.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/process/ProcessDetails.h"
#include "platform/process/ProcessHandle.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace
{
// DELETE is part of the set because DeleteService checks the handle's rights, as the test with a
// query-only handle shows.
constexpr DWORD FULL_SERVICE = DELETE | READ_CONTROL | SERVICE_ALL_ACCESS; // 0x301FF...
constexpr const char* DRIVER_IMAGE = "C:\\QV\\Drivers\\MVObSrvr1\\mvobsrvr.sys";

class ServicesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_scm = OpenSCManager(nullptr, nullptr, DELETE | READ_CONTROL | SC_MANAGER_ALL_ACCESS);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_scm
        // without checking it.
        ASSERT_TRUE(m_scm) << GetLastError();
    }

    // On failure the handle is empty and GetLastError holds the reason; the tests of duplicate and
    // deleted names rely on that. For "MVObSrvr1" the display name becomes "MVObSrvr1: Process
    // creation detector."
    CServiceHandle CreateDriver(const char* name)
    {
        return CreateService(m_scm, name, std::string(name) + ": Process creation detector.",
                             FULL_SERVICE, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, DRIVER_IMAGE);
    }

    DWORD State(const CServiceHandle& service)
    {
        SERVICE_STATUS st;
        // 0 is no service state, so a failed query never equals an expected one.
        return QueryServiceStatus(service, &st) ? st.dwCurrentState : 0;
    }

    // Polls until the service reaches the state (the program's end is not ours to time).
    bool WaitForState(const CServiceHandle& service, DWORD state)
    {
        return WaitUntil([&] { return State(service) == state; });
    }

    // The machine is declared before the manager handle, so it exists before the handle is opened
    // and is destroyed after it.
    CTempMachine m_machine;
    CServiceHandle m_scm;
};
} // namespace

// The record is read back through the registry and not through the service calls, which pins down
// the key and value names it is stored under.
TEST_F(ServicesTest, ADriverRecordIsStoredInTheMachineHive)
{
    CServiceHandle svc = CreateDriver("MVObSrvr1");
    ASSERT_TRUE(svc) << GetLastError();
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MVObSrvr1"),
              ERROR_SUCCESS);
    // The expected numbers are not zero, and the expected strings are not empty, so a value that
    // couldn't be read fails its comparison even where the result of the query isn't checked.
    DWORD type = 0, start = 0, errors = 0;
    std::string image, display;
    EXPECT_EQ(key.QueryDWORDValue("Type", type), ERROR_SUCCESS);
    EXPECT_EQ(type, SERVICE_KERNEL_DRIVER);
    key.QueryDWORDValue("Start", start);
    EXPECT_EQ(start, SERVICE_DEMAND_START);
    key.QueryDWORDValue("ErrorControl", errors);
    EXPECT_EQ(errors, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(key.QueryStringValue("ImagePath", image), ERROR_SUCCESS);
    EXPECT_EQ(image, DRIVER_IMAGE);
    key.QueryStringValue("DisplayName", display);
    EXPECT_EQ(display, "MVObSrvr1: Process creation detector.");

    // A name that differs only in case is the same service. Opening it in a third spelling gives a
    // handle whose Name is the one used at creation.
    EXPECT_FALSE(CreateDriver("mvobsrvr1"));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    CServiceHandle again = OpenService(m_scm, "mvObSrvr1", FULL_SERVICE);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Name(), "MVObSrvr1");
    EXPECT_EQ(State(again), SERVICE_STOPPED);
}

TEST_F(ServicesTest, ErrorsOfCreateAndOpen)
{
    // Each row breaks one rule: a name must not be empty or contain a backslash, which separates
    // registry keys; an image is required; the type must be known; start types end at 4; and boot
    // start is for drivers, not programs.
    struct Row
    {
        const char* name;
        DWORD type;
        DWORD start;
        const char* image;
        DWORD error;
    } rows[] = {
        {"", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, DRIVER_IMAGE, ERROR_INVALID_NAME},
        {"a\\b", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, DRIVER_IMAGE, ERROR_INVALID_NAME},
        {"NoImage", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, "", ERROR_INVALID_PARAMETER},
        {"BadType", 0x4000, SERVICE_DEMAND_START, DRIVER_IMAGE, ERROR_INVALID_PARAMETER},
        {"BadStart", SERVICE_KERNEL_DRIVER, 9, DRIVER_IMAGE, ERROR_INVALID_PARAMETER},
        {"BootProgram", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, "C:\\bin\\true",
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : rows)
    {
        EXPECT_FALSE(CreateService(m_scm, r.name, "", FULL_SERVICE, r.type, r.start,
                                   SERVICE_ERROR_NORMAL, r.image))
            << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name;
    }
    EXPECT_FALSE(OpenService(m_scm, "NoSuchService", SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // A manager opened for connecting only cannot create.
    CServiceHandle weak = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(weak);
    // The arguments are valid, so only the create right missing from this manager handle can
    // refuse the call.
    EXPECT_FALSE(CreateService(weak, "X", "", FULL_SERVICE, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, DRIVER_IMAGE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Only the local machine can be opened; another host's name is answered as a server that can't
    // be reached.
    EXPECT_FALSE(OpenSCManager("\\\\OTHERHOST", nullptr, SC_MANAGER_CONNECT));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(ServicesTest, ADriverRunsWhenItsDeviceCanServeAndEveryProgramSeesIt)
{
    CServiceHandle svc = CreateDriver("MVObSrvr1");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(StartService(svc)) << GetLastError();
    // A driver is RUNNING as soon as StartService returns, without a pending state to wait
    // through.
    EXPECT_EQ(State(svc), SERVICE_RUNNING);
    EXPECT_FALSE(StartService(svc));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // Another program of the machine sees it running.
    const int seen = RunChild(
        []
        {
            CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
            CServiceHandle s = OpenService(scm, "MVObSrvr1", SERVICE_QUERY_STATUS);
            SERVICE_STATUS st;
            // The child opens its own handles, and 99 lies outside the service states, so a
            // failure there can't look like RUNNING.
            return s && QueryServiceStatus(s, &st) ? static_cast<int>(st.dwCurrentState) : 99;
        });
    EXPECT_EQ(seen, static_cast<int>(SERVICE_RUNNING));

    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    // The stop of a driver is complete when the call returns: the answer is STOPPED, not
    // STOP_PENDING.
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // The driver is already stopped here, yet the error is about the control and not about the
    // state: 200 is invalid for a driver whether it runs or not.
    EXPECT_FALSE(ControlService(svc, 200, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
}

TEST_F(ServicesTest, ADriverWithoutADeviceHereFailsToStart)
{
    CServiceHandle svc = CreateService(m_scm, "NoDevice1", "NoDevice1: No device here.",
                                       FULL_SERVICE, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, "C:\\QV\\Drivers\\NoDevice1\\x.sys");
    // Creating the record doesn't require a device; the lack of one shows only at the start, which
    // leaves the service STOPPED.
    ASSERT_TRUE(svc);
    EXPECT_FALSE(StartService(svc));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(State(svc), SERVICE_STOPPED);
}

TEST_F(ServicesTest, DeleteRemovesAStoppedServiceAtOnceAndARunningOneWhenItStops)
{
    CServiceHandle svc = CreateDriver("MVObSrvr1");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(DeleteService(svc));
    EXPECT_FALSE(OpenService(m_scm, "MVObSrvr1", SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The handle outlives the record it was opened for, and its calls then fail with the "marked
    // for delete" error.
    EXPECT_FALSE(StartService(svc));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    // Created anew, started, deleted while running: marked until it stops.
    svc = CreateDriver("MVObSrvr1");
    // The handle of the deleted service is still open while this create runs, so an open handle
    // doesn't keep the name taken.
    ASSERT_TRUE(svc) << GetLastError();
    ASSERT_TRUE(StartService(svc));
    ASSERT_TRUE(DeleteService(svc));
    EXPECT_FALSE(DeleteService(svc));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // While the deletion is pending the name can't be reused, and the error is "marked for delete"
    // rather than "exists".
    EXPECT_FALSE(CreateDriver("MVObSrvr1"));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    // The stop completes the deletion at once, although svc is still open.
    EXPECT_FALSE(OpenService(m_scm, "MVObSrvr1", SERVICE_QUERY_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The next start creates it again, stopped.
    svc = CreateDriver("MVObSrvr1");
    ASSERT_TRUE(svc);
    // The new record doesn't inherit the state of the deleted one.
    EXPECT_EQ(State(svc), SERVICE_STOPPED);
}

TEST_F(ServicesTest, ReportedStatesCarryTheirWaitHint)
{
    CServiceHandle svc = CreateDriver("MVObSrvr1");
    ASSERT_TRUE(svc);
    SERVICE_STATUS pending;
    pending.dwServiceType = SERVICE_KERNEL_DRIVER;
    pending.dwCurrentState = SERVICE_START_PENDING;
    pending.dwCheckPoint = 3;
    pending.dwWaitHint = 30000;
    // The test plays the driver's part and reports by service name; the query through the handle
    // must return the same state, check point and hint.
    ASSERT_TRUE(SetServiceStatus("MVObSrvr1", pending));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(st.dwWaitHint, 30000u);
    EXPECT_EQ(st.dwCheckPoint, 3u);
    // A service that is starting is not started twice.
    EXPECT_FALSE(StartService(svc));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS_PROCESS ex;
    DWORD needed = 0;
    // The buffer is declared as the size of the smaller SERVICE_STATUS, which lacks the process id
    // and the flags. The call must refuse it and put the full size into needed.
    EXPECT_FALSE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&ex),
                                      sizeof(SERVICE_STATUS), &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    ASSERT_TRUE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&ex),
                                     sizeof ex, &needed));
    EXPECT_EQ(ex.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(ex.dwServiceType, SERVICE_KERNEL_DRIVER);
    // A driver has no process of its own, so its id is 0.
    EXPECT_EQ(ex.dwProcessId, 0u);

    // The same structure is reported again with only the state and the hint changed.
    pending.dwCurrentState = SERVICE_RUNNING;
    pending.dwWaitHint = 0;
    ASSERT_TRUE(SetServiceStatus("MVObSrvr1", pending));
    EXPECT_EQ(State(svc), SERVICE_RUNNING);
}

TEST_F(ServicesTest, HandlesOnlyDoWhatTheirRightsAllow)
{
    // The handle returned here is closed at the end of the statement. The record stays, and the
    // next line opens it by name with fewer rights.
    ASSERT_TRUE(CreateDriver("MVObSrvr1"));
    CServiceHandle query = OpenService(m_scm, "MVObSrvr1", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(query);
    EXPECT_FALSE(StartService(query));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(query));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SERVICE_STATUS st;
    // The driver is stopped, yet the error is "access denied" and not "not active": the handle's
    // rights are checked before the state.
    EXPECT_FALSE(ControlService(query, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(QueryServiceStatus(query, &st));

    // Users other than root may look, not change.
    const int rc = RunNobodyChild(
        []
        {
            // Each step has its own result, 11 to 15, so a failure names the step. GetLastError is
            // read only when the call before it has failed.
            if (OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) ||
                GetLastError() != ERROR_ACCESS_DENIED)
                return 11;
            CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
            if (!scm)
                return 12;
            if (OpenService(scm, "MVObSrvr1", SERVICE_START) ||
                GetLastError() != ERROR_ACCESS_DENIED)
                return 13;
            CServiceHandle s = OpenService(scm, "MVObSrvr1", SERVICE_QUERY_STATUS);
            SERVICE_STATUS status;
            if (!s || !QueryServiceStatus(s, &status))
                return 14;
            // SetServiceStatus takes a name and no handle, so no handle's rights can stop a false
            // report; the refusal has to come from who the caller is.
            SERVICE_STATUS forged;
            forged.dwCurrentState = SERVICE_RUNNING;
            return SetServiceStatus("MVObSrvr1", forged) || GetLastError() != ERROR_ACCESS_DENIED
                       ? 15
                       : 0;
        });
    EXPECT_EQ(rc, 0);
}

// The program, sleep, never registers a handler or reports a state, so its pending start and its
// stop depend on the manager alone.
TEST_F(ServicesTest, AProgramWithoutADispatcherStartsPendingAndIsAskedToEndByASignal)
{
    CServiceHandle svc =
        CreateService(m_scm, "Sleeper", "Sleeper", FULL_SERVICE, SERVICE_WIN32_OWN_PROCESS,
                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "\"C:\\bin\\sleep\" 60");
    ASSERT_TRUE(svc) << GetLastError();
    ASSERT_TRUE(StartService(svc)) << GetLastError();
    SERVICE_STATUS_PROCESS ex;
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&ex),
                                     sizeof ex, &needed));
    // Never reporting, it stays where the manager put it.
    EXPECT_EQ(ex.dwCurrentState, SERVICE_START_PENDING);
    ASSERT_NE(ex.dwProcessId, 0u);
    // Opened before the stop, this handle lets the test wait for the end of that very process.
    CProcessHandle program = OpenProcess(PROCESS_QUERY_INFORMATION, ex.dwProcessId);
    ASSERT_TRUE(program);
    std::string cmd;
    ASSERT_TRUE(QueryProcessCommandLine(program, cmd));
    // The command line is read from the process itself: the quotes of the stored image path are
    // gone and the program carries its .exe ending.
    EXPECT_EQ(cmd, "C:\\bin\\sleep.exe 60");

    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    // No handler can confirm the stop, so the service is only STOP_PENDING until the process has
    // ended.
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    // The limit of 30 seconds is shorter than the 60 the program sleeps, so a natural end can't
    // pass for an answer to the stop.
    ASSERT_TRUE(program.WaitForExit(30000));
    ASSERT_TRUE(WaitForState(svc, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    // An end that was asked for counts as success, unlike the unasked end in the next test.
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
}

TEST_F(ServicesTest, AProgramThatEndsUnaskedLeavesItsServiceStoppedWithAnError)
{
    CServiceHandle svc =
        CreateService(m_scm, "Quitter", "", FULL_SERVICE, SERVICE_WIN32_OWN_PROCESS,
                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\bin\\true");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(StartService(svc));
    ASSERT_TRUE(WaitForState(svc, SERVICE_STOPPED));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    // The program itself exits with 0, but it ended without being asked and without reporting
    // STOPPED, so the service's exit code is an error all the same.
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    // A program that cannot start fails the start.
    CServiceHandle broken =
        CreateService(m_scm, "Broken", "", FULL_SERVICE, SERVICE_WIN32_OWN_PROCESS,
                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\no\\such.exe");
    // Creation doesn't check that the image exists; the missing file is found only by
    // StartService.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(StartService(broken));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The failed start must not leave the service in START_PENDING.
    EXPECT_EQ(State(broken), SERVICE_STOPPED);
}
