// The service's parts in a benchmark's own process, on the application folder of its
// machine root: the rule manager, the process monitor fed with running processes through
// the scripted device, and the protection server on the local channel.
#pragma once

#include "common/users/UserManager.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/sync/Event.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ProtectionServer.h"
#include "service/rules/RuleManager.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A rule manager of the application folder app, with the service's own program in it.
inline std::unique_ptr<CRuleManager> MakeBenchRules(const std::string& app)
{
    CRuleManagerSetup rs;
    rs.applicationFolder = app;
    rs.systemFolder = "C:\\Windows\\system32";
    rs.modulePath = app + "\\QuillorvaneSrv.exe";
    return std::make_unique<CRuleManager>(rs);
}

// The checksum of every file is 0: the benchmarks register files that do not exist, or whose
// sums are not what they measure.
inline DWORD ZeroChecksum(const char*, DWORD* sum)
{
    *sum = 0;
    return 0;
}

// MakeBenchRules, with every file's checksum 0.
inline std::unique_ptr<CRuleManager> MakeZeroChecksumBenchRules(const std::string& app)
{
    auto rules = MakeBenchRules(app);
    rules->SetChecksumFunction(ZeroChecksum);
    return rules;
}

// The process monitor of the rules, started and only watching (no verdicts at its start);
// the benchmark ends when it cannot start.
inline std::unique_ptr<CProcessMonitor> StartBenchMonitor(CRuleManager& rules, CEvent& stop,
                                                          const std::string& app)
{
    CProcessMonitorSetup ms;
    ms.applicationFolder = app;
    ms.modulePath = app + "\\QuillorvaneSrv.exe";
    ms.applyRulesAtStart = FALSE;
    auto monitor = std::make_unique<CProcessMonitor>(rules, stop, ms);
    if (!monitor->Start())
        std::abort();
    monitor->SetMonitorTask(MONITOR_ONLY);
    return monitor;
}

// The creation and image-load notices of running processes (their pid, name, path and
// creation time), pushed to the monitor's device in one batch; then waits, for at most
// limit, until its Current list has grown by as many. The push's result.
inline DWORD FeedRunning(CProcessMonitor& monitor, const std::vector<CProcess>& processes,
                         std::chrono::seconds limit)
{
    const int before = monitor.GetListCount(LIST_ID_CURRENT);
    std::vector<std::string> texts(2 * processes.size());
    std::vector<CProcDetPush> burst;
    for (size_t i = 0; i < processes.size(); ++i)
    {
        const CProcess& p = processes[i];
        CProcess created(p.GetPid(), "");
        created.SetStatus(PROCESS_STATUS_RUNNING);
        created.SetProcessName(p.GetProcessName());
        created.SetCreateTime(p.GetCreateTime());
        CProcess image(p.GetPid(), p.GetFullPath().c_str());
        image.SetStatus(PROCESS_STATUS_RUNNING);
        image.SetCreateTime(p.GetCreateTime());
        created.ToString(texts[2 * i]);
        image.ToString(texts[2 * i + 1]);
        burst.push_back({texts[2 * i], PROCDET_NOTICE_CREATED});
        burst.push_back({texts[2 * i + 1], PROCDET_NOTICE_IMAGE_LOADED});
    }
    CProcDetPusher pusher;
    DWORD status = pusher.Connect();
    if (status == ERROR_SUCCESS)
        status = pusher.PushBatch(burst);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (monitor.GetListCount(LIST_ID_CURRENT) < before + static_cast<int>(processes.size()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pusher.Disconnect();
    return status;
}

// The protection server of the users, rules, monitor and publisher, listening through rpc on
// the local channel's endpoint.
inline void ServeLocally(CProtectionServer& server, CRpcServer& rpc, CUserManager& users,
                         CRuleManager& rules, CProcessMonitor& monitor, IEventPublisher& publisher,
                         const char* endpoint)
{
    server.SetUserManager(&users);
    server.SetRuleManager(&rules);
    server.SetProcessMonitor(&monitor);
    server.SetEventPublisher(&publisher);
    rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, endpoint);
    rpc.RegisterIf(&server.Interface());
    rpc.Listen(1, 20, true);
}
