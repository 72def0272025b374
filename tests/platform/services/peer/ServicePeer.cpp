// A service program for the tests of the service control manager:
//   qv_service_peer NAME LOGFILE [hold]
// Its main reports START_PENDING (check point 1, wait hint 7000, accepting stop), waits
// with "hold" until the file LOGFILE.go exists or a stop comes, reports RUNNING, and waits
// for the stop; then STOP_PENDING and STOPPED with exit code 0. Every control the handler
// gets, and every step, is a line of LOGFILE. Exit code 0, or 3 when the dispatcher refused
// (its error is the line "dispatcher <error>").
#include "platform/base/Errors.h"
#include "platform/services/ServiceDispatcher.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string g_name;
std::string g_log;
bool g_hold = false;
SERVICE_STATUS_HANDLE g_handle = 0;
CEvent g_stop{TRUE, FALSE};
SERVICE_STATUS g_status;

void Log(const std::string& line)
{
    if (FILE* f = std::fopen(g_log.c_str(), "a"))
    {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void Report(DWORD state, DWORD checkPoint, DWORD waitHint)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP;
    g_status.dwCheckPoint = checkPoint;
    g_status.dwWaitHint = waitHint;
    SetServiceStatus(g_handle, &g_status);
}

void Handler(DWORD control)
{
    Log("control " + std::to_string(control));
    if (control == SERVICE_CONTROL_STOP)
    {
        Report(SERVICE_STOP_PENDING, 1, 4000);
        g_stop.Set();
    }
}

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

void Main(DWORD argc, char** argv)
{
    Log("main " + std::to_string(argc) + " " + (argc ? argv[0] : ""));
    g_handle = RegisterServiceCtrlHandler(g_name.c_str(), &Handler);
    if (!g_handle)
    {
        Log("no handler " + std::to_string(GetLastError()));
        return;
    }
    Report(SERVICE_START_PENDING, 1, 7000);
    Log("start pending");
    if (g_hold)
        while (!Exists(g_log + ".go"))
            if (WaitForSingleObject(g_stop, 5) == WAIT_OBJECT_0)
                break;
    if (WaitForSingleObject(g_stop, 0) != WAIT_OBJECT_0)
    {
        Report(SERVICE_RUNNING, 0, 0);
        Log("running");
        WaitForSingleObject(g_stop, INFINITE);
    }
    Log("stopping");
    Report(SERVICE_STOPPED, 0, 0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    g_name = argv[1];
    g_log = argv[2];
    g_hold = argc > 3 && std::string(argv[3]) == "hold";
    const SERVICE_TABLE_ENTRY table[] = {{g_name.c_str(), &Main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(table))
    {
        Log("dispatcher " + std::to_string(GetLastError()));
        return 3;
    }
    Log("ended");
    return 0;
}
