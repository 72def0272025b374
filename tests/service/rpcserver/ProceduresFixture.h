// The RPC server of the fixture with the service's real seams behind it: a rule manager and
// a process monitor (not started: no device, no pipeline threads) on the machine root's
// application folder, the monitor as the publisher of process events, trusted signers and
// a log window that counts its openings. Clients are child processes (as nobody unless the
// test asks otherwise) that log in through a binding of their own, make their calls with
// the stubs and send back one line per call.
#pragma once

#include "../monitor/MonitorFixture.h"
#include "ClientChild.h"
#include "RpcServerFixture.h"

#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "platform/files/DriveMap.h"
#include "service/certs/CertMgr.h"
#include "service/rpcserver/MonitorEventPublisher.h"
#include "service/rules/ImageUtil.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

// Separates the items of a walk within one reported line.
constexpr char ITEM_SEPARATOR = '\x1e';

// One call of a table and the line it must report.
struct CCallCase
{
    const char* Name;
    ClientCall Call;
    std::string Expected;
};

class CProceduresFixture : public CRpcServerFixture
{
  protected:
    // Runs the cases in one client child and compares each line.
    void RunTable(const CClientLogin& login, const std::vector<CCallCase>& cases)
    {
        std::vector<ClientCall> calls;
        for (const CCallCase& c : cases)
            calls.push_back(c.Call);
        const std::vector<std::string> lines = RunClient(login, calls);
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(cases[i].Expected, lines[i]) << cases[i].Name;
    }

    void SetUp() override
    {
        MvxThreadApiInit();
        CRpcServerFixture::SetUp();
        // Clients of another user reach the local endpoint below the root.
        ::chmod(m_machine.Root().c_str(), 0755);
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("bin"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
    }

    void TearDown() override
    {
        CRpcServerFixture::TearDown();
        m_publisherOfMonitor.reset();
        m_monitor.reset();
        m_certs.reset();
        m_rules.reset();
        m_children.clear();
    }

    // The rule manager (files read from Config), the monitor (lists read from Config), the
    // signers, and the server with all of them.
    void StartServices()
    {
        CRuleManagerSetup rs;
        rs.applicationFolder = m_app;
        rs.systemFolder = "C:\\Windows\\system32";
        rs.modulePath = m_app + "\\QuillorvaneSrv.exe";
        m_rules = std::make_unique<CRuleManager>(rs);
        m_rules->Load();
        m_certs = std::make_unique<CCertMgr>(m_app);
        CProcessMonitorSetup ms;
        ms.applicationFolder = m_app;
        ms.modulePath = m_app + "\\QuillorvaneSrv.exe";
        ms.applyRulesAtStart = FALSE;
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, ms);
        m_monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
        m_publisherOfMonitor = std::make_unique<CMonitorEventPublisher>(*m_monitor);
        ASSERT_NO_FATAL_FAILURE(StartServer());
        Server().SetEventPublisher(m_publisherOfMonitor.get());
        Server().SetProcessMonitor(m_monitor.get());
        Server().SetRuleManager(m_rules.get());
        Server().SetCertMgr(m_certs.get());
        Server().SetLogWindow(
            [this]
            {
                ++m_logWindowShown;
                return TRUE;
            });
    }

    // Writes a list file of Config ("QVRecorded.xml" with "Recorded", "QVRules.xml" with
    // "Rule", ...) before the monitor or the rule manager reads it; takes the items.
    template <class List, class T>
    void WriteConfigFile(const std::string& file, const char* element, std::vector<T*> items)
    {
        List list;
        ASSERT_TRUE(list.Load(m_app + "\\Config\\" + file, element));
        for (T* item : items)
            list.Add(item);
        EXPECT_TRUE(list.Save());
        list.RemoveAll(TRUE);
    }
    void WriteProcessList(const std::string& file, const char* element,
                          const std::vector<CProcess>& items)
    {
        std::vector<CProcess*> copies;
        for (const CProcess& p : items)
            copies.push_back(new CProcess(p));
        WriteConfigFile<CSafeRecordList<CProcess>>(file, element, copies);
    }

    // A process record as the lists keep them.
    static CProcess Record(DWORD pid, const std::string& path, const std::string& name,
                           const std::string& commandLine = "")
    {
        CProcess p(pid, path.c_str());
        p.SetStatus(PROCESS_STATUS_RUNNING);
        p.SetProcessName(name);
        p.SetCommandLine(commandLine);
        p.SetUser("MACHINE\\someone");
        p.SetCreateTime(FILETIME{1000u + pid, 30000000u});
        p.SetTimestamp(FILETIME{2000u + pid, 30000000u});
        return p;
    }

    // A copy of a program under bin/ (its Windows path).
    std::string Program(const std::string& name, const char* from = "/bin/cat")
    {
        const std::string path = m_machine.Path("bin/" + name);
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file(from, path);
        ::chmod(path.c_str(), 0755);
        return *ProgramPathToWindows(path);
    }

    static DWORD ChecksumOf(const std::string& windowsPath)
    {
        DWORD sum = 0;
        EXPECT_EQ(0u, GetCheckSum(windowsPath.c_str(), &sum)) << windowsPath;
        return sum;
    }

    // A running copy of cat, started by the test.
    CChild& StartCat(const std::string& name)
    {
        const std::string program = Program(name);
        m_children.push_back(StartPipedChild(program, program, "\"" + program + "\""));
        return *m_children.back();
    }

    std::vector<std::string> RunClient(const CClientLogin& login,
                                       const std::vector<ClientCall>& calls,
                                       const std::function<void()>& beforeCalls = {})
    {
        return RunClientChild(login, calls, beforeCalls);
    }

    // Every item of a list as a client walks it with procedures 30 and 31, joined by
    // ITEM_SEPARATOR; "<result of 30> " first when the walk has no item.
    static std::string WalkAll(CChildClient& c, LONG listId)
    {
        LONG cursor[2] = {7, 7};
        char item[1024];
        std::string items;
        LONG r = RPC_GetFirstListItem(c.Binding, listId, cursor, item);
        if (r != 1)
            return "empty " + Num(r);
        for (int n = 0; r == 1 && n < 100000; ++n)
        {
            if (!items.empty())
                items += ITEM_SEPARATOR;
            items += std::string(item, strnlen(item, sizeof item));
            r = RPC_GetNextListItem(c.Binding, listId, cursor, item);
        }
        return items;
    }

    static std::vector<std::string> SplitItems(const std::string& line)
    {
        std::vector<std::string> items;
        size_t at = 0;
        for (;;)
        {
            const size_t end = line.find(ITEM_SEPARATOR, at);
            items.push_back(line.substr(at, end - at));
            if (end == std::string::npos)
                return items;
            at = end + 1;
        }
    }

    // The record text of a process as the service writes it.
    static std::string TextOf(const CQVObject& record)
    {
        std::string text;
        record.ToString(text);
        return text;
    }

    std::string m_app;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CCertMgr> m_certs;
    std::unique_ptr<CProcessMonitor> m_monitor;
    std::unique_ptr<CMonitorEventPublisher> m_publisherOfMonitor;
    std::atomic<int> m_logWindowShown{0};
    std::vector<std::unique_ptr<CChild>> m_children;
};
