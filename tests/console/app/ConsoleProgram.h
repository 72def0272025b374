// A program of the build (the console, by default) in a process of its own, as root or as
// nobody, its output in a file; and what a console started by a test needs on the machine
// root: the local service seen running by the service control manager and no start-up
// reminder in its way.
#pragma once

#include "ChildProcess.h"
#include "FileText.h"
#include "WaitUntil.h"

#include "common/registry/ProductValues.h"
#include "console/app/LocalService.h"
#include "platform/services/ServiceControl.h"
#include "platform/ui/Profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class CProgram
{
  public:
    // program: a name in the build's program folder, or a full path.
    CProgram(const std::string& program, const std::vector<std::string>& args,
             const std::string& output, bool asNobody = false)
        : m_output(output)
    {
        const std::string path = program.find('/') == std::string::npos
                                     ? std::string(QV_BIN_DIR) + "/" + program
                                     : program;
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        CExecSpec spec(path, args, {}, EnvironmentWith({"QT_QPA_PLATFORM=offscreen"}));
        spec.dups = {{fd, 1}, {fd, 2}};
        if (asNobody)
            spec.user = std::pair{NOBODY, NOBODY};
        m_pid = ForkExec(spec);
        ::close(fd);
    }
    ~CProgram()
    {
        if (m_status < 0 && m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            Wait(10000);
        }
    }
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    // The exit code once it ended within ms, else -1.
    int Wait(int ms)
    {
        WaitUntil(
            [&]
            {
                int s = 0;
                if (m_status >= 0 || ::waitpid(m_pid, &s, WNOHANG) != m_pid)
                    return m_status >= 0;
                m_status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            },
            ms);
        return m_status;
    }
    void Kill()
    {
        ::kill(m_pid, SIGKILL);
        Wait(10000);
    }
    std::string Output() const { return ReadFileText(m_output); }

  private:
    std::string m_output;
    pid_t m_pid = -1;
    int m_status = -1;
};

// The protection service of the machine root as the service control manager reports it
// running: the test's own process serves its RPC endpoint.
inline void MarkLocalServiceRunning(const std::string& image)
{
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm) << GetLastError();
    CServiceHandle service =
        CreateService(scm, LOCAL_SERVICE_NAME, LOCAL_SERVICE_NAME, SERVICE_ALL_ACCESS,
                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image);
    ASSERT_TRUE(service) << GetLastError();
    SERVICE_STATUS status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    ASSERT_TRUE(SetServiceStatus(LOCAL_SERVICE_NAME, status)) << GetLastError();
}

// The interactive console of this user shows no tip of the day (its question would wait for
// someone to close it).
inline void TurnOffStartupTips()
{
    // The console's own profile, whether or not this process opened it already.
    SetProfileKey(CONSOLE_PROFILE_KEY);
    ASSERT_TRUE(WriteProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_OPTION, 0));
}
