// Services of the test service program (qv_service_peer) on a machine root of the test's
// own with the layer's manager: creating one, its status, its log of steps and controls.
#pragma once

#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// Sets up services that run the peer program under a temporary machine root, so that a test can
// drive them through the service API and follow them through their log files. SetUp opens the
// manager, CreatePeer makes a service with a log of its own, and starting it is left to the test,
// which then polls with WaitForState or WaitForLine. A peer created with hold needs Release before
// it can leave START_PENDING. CreatePeer also keeps a second handle of each service, through which
// TearDown stops or kills what still runs.
constexpr DWORD PEER_FULL_ACCESS = DELETE | READ_CONTROL | SERVICE_ALL_ACCESS;

inline std::string PeerProgram()
{
    return std::string(QV_BIN_DIR) + "/qv_service_peer";
}

class CServicePeerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Set before the manager is opened, so that OpenSCManager already finds it.
        SetMachineSetting("ServiceManager", "layer");
        m_scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(m_scm) << GetLastError();
    }

    void TearDown() override
    {
        // A service left running is stopped, so that no program outlives its test.
        for (auto& s : m_created)
        {
            SERVICE_STATUS st;
            if (QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED)
            {
                // The result is not looked at: a service that refuses or ignores the stop is
                // caught by the wait of 20 seconds and killed.
                ControlService(s, SERVICE_CONTROL_STOP, &st);
                if (!WaitForState(s, SERVICE_STOPPED, 20000) && QueryServiceStatus(s, &st))
                {
                    SERVICE_STATUS_PROCESS ex;
                    DWORD needed = 0;
                    // A process id of 0 must not reach kill, where it would mean the test's own
                    // process group.
                    if (QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO,
                                             reinterpret_cast<BYTE*>(&ex), sizeof ex, &needed) &&
                        ex.dwProcessId)
                        ::kill(static_cast<pid_t>(ex.dwProcessId), SIGKILL);
                }
            }
        }
    }

    // The log of the peer of a service.
    std::string LogPath(const std::string& name) const { return m_machine.Path(name + ".log"); }

    // A service running the peer; "hold" keeps it START_PENDING until Release.
    CServiceHandle CreatePeer(const std::string& name, bool hold = false)
    {
        const std::string program = *ProgramPathToWindows(PeerProgram());
        // For the name "a" with hold this gives the quoted program, then a, the path of a.log and
        // hold.
        const std::string command =
            "\"" + program + "\" " + name + " " + LogPath(name) + (hold ? " hold" : "");
        CServiceHandle s =
            CreateService(m_scm, name, name, PEER_FULL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command);
        EXPECT_TRUE(s) << GetLastError();
        // TearDown gets a handle of its own, so the test may close the returned one early.
        CServiceHandle kept = OpenService(m_scm, name, PEER_FULL_ACCESS);
        m_created.push_back(std::move(kept));
        return s;
    }

    void Release(const std::string& name) { WriteFileText(LogPath(name) + ".go", "go"); }

    static SERVICE_STATUS_PROCESS Status(const CServiceHandle& s)
    {
        SERVICE_STATUS_PROCESS ex;
        DWORD needed = 0;
        // A failed query reads as state 0, which is no service state, so WaitForState goes on
        // polling until its time is up.
        if (!QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&ex),
                                  sizeof ex, &needed))
            ex.dwCurrentState = 0;
        return ex;
    }

    static bool WaitForState(const CServiceHandle& s, DWORD state, int ms = 20000)
    {
        return WaitUntil([&] { return Status(s).dwCurrentState == state; }, ms);
    }

    // The lines of the peer's log.
    std::vector<std::string> Lines(const std::string& name) const
    {
        std::vector<std::string> out;
        // The file is read anew at each call, so a polling caller sees lines added since.
        std::istringstream in(ReadFileText(LogPath(name)));
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    bool HasLine(const std::string& name, const std::string& line) const
    {
        // Whole lines are compared: "stop" is not found in "stopped".
        for (const auto& l : Lines(name))
            if (l == line)
                return true;
        return false;
    }
    bool WaitForLine(const std::string& name, const std::string& line, int ms = 20000) const
    {
        return WaitUntil([&] { return HasLine(name, line); }, ms);
    }

    // Declared first and so destroyed last, after the handles below have closed.
    CTempMachine m_machine;
    CServiceHandle m_scm;
    std::vector<CServiceHandle> m_created;
};
