// A protection service for the tray's tests, in a process of its own on the test's machine
// root: the rule manager and the process monitor with the scripted process device (shield
// mode 10), the RPC server on the local endpoint and on TCP, logins from Users.dat. It says
// "ready" on its standard output once it serves and ends when its standard input closes.
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/users/UserManager.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "service/module/ServiceModule.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/MonitorEventPublisher.h"
#include "service/rules/RuleManager.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <application folder> <users file>\n", argv[0]);
        return 2;
    }
    MvxThreadApiInit();
    const std::string app = argv[1];
    CRuleManagerSetup rs;
    rs.applicationFolder = app;
    rs.systemFolder = "C:\\Windows\\system32";
    rs.modulePath = app + "\\QuillorvaneSrv.exe";
    CRuleManager rules(rs);
    rules.Load();
    CEvent stop(TRUE, FALSE);
    CProcessMonitorSetup ms;
    ms.applicationFolder = app;
    ms.modulePath = app + "\\QuillorvaneSrv.exe";
    ms.applyRulesAtStart = FALSE;
    auto monitor = std::make_unique<CProcessMonitor>(rules, stop, ms);
    if (!monitor->Start() || !monitor->SetMonitorTask(MONITOR_AND_SUSPEND))
    {
        std::fprintf(stderr, "the process monitor did not start: %lu\n",
                     static_cast<unsigned long>(monitor->GetStartError()));
        return 3;
    }
    CUserManager users(argv[2]);
    users.Load();
    CMonitorEventPublisher publisher(*monitor);
    auto module = std::make_unique<CServiceModule>();
    CProtectionServer& server = module->GetProtectionServer();
    server.SetUserManager(&users);
    server.SetEventPublisher(&publisher);
    server.SetProcessMonitor(monitor.get());
    server.SetRuleManager(&rules);
    if (!module->StartRpcServer() ||
        WaitForSingleObject(module->GetRpcStartedEvent(), 20000) != WAIT_OBJECT_0)
    {
        std::fprintf(stderr, "the RPC server did not start\n");
        return 4;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0)
    {
    }
    module->StopRpcServer();
    module.reset();
    stop.Set();
    monitor.reset();
    return 0;
}
