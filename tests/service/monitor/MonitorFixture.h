// A process monitor on a machine root of its own with the scripted process-creation
// device, a rule manager whose checksums are all 0, a subscriber that records what is
// published, and real child processes (copies of cat) whose progress shows through pipes.
#pragma once

#include "TempMachine.h"

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CreateProcess.h"
#include "platform/process/ProcessHold.h"
#include "platform/registry/Registry.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// A rule manager of the application folder whose checksums are all 0.
inline std::unique_ptr<CRuleManager> NewZeroChecksumRules(const std::string& app)
{
    CRuleManagerSetup setup;
    setup.applicationFolder = app;
    setup.systemFolder = "C:\\Windows\\system32";
    setup.modulePath = app + "\\QuillorvaneSrv.exe";
    auto rules = std::make_unique<CRuleManager>(setup);
    rules->SetChecksumFunction(
        [](const char*, DWORD* sum) -> DWORD
        {
            *sum = 0;
            return 0;
        });
    return rules;
}

// A monitor of the application folder that does not apply the rules at its start.
inline CProcessMonitorSetup QuietMonitorSetup(const std::string& app)
{
    CProcessMonitorSetup setup;
    setup.applicationFolder = app;
    setup.modulePath = app + "\\QuillorvaneSrv.exe";
    setup.applyRulesAtStart = FALSE;
    return setup;
}

// The creation notice (name) or the image-load notice (path) of a running process.
inline std::string StartNotice(DWORD pid, const std::string& windowsPath, bool image,
                               const FILETIME& created)
{
    CProcess p(pid, image ? windowsPath.c_str() : "");
    p.SetStatus(PROCESS_STATUS_RUNNING);
    if (!image)
        p.SetProcessName(windowsPath.substr(windowsPath.find_last_of('\\') + 1));
    p.SetCreateTime(created);
    std::string text;
    p.ToString(text);
    return text;
}

// Records every published text; AppendProcessEvent answers `alive`.
class CFakeSubscriber : public IProcessEventSubscriber
{
  public:
    BOOL AppendProcessEvent(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_texts.push_back(text);
        m_changed.notify_all();
        return m_alive;
    }

    // The first published record of the pid with the status, waiting for it.
    std::optional<CProcess> WaitFor(DWORD pid, int status, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        std::optional<CProcess> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&]
                           {
                               for (const auto& text : m_texts)
                               {
                                   CProcess p(INVALID_PID, "");
                                   if (p.FromString(text) && p.GetPid() == pid &&
                                       p.GetStatus() == status)
                                   {
                                       found.emplace(p);
                                       return true;
                                   }
                               }
                               return false;
                           });
        return found;
    }

    // Waits until at least n texts arrived.
    bool WaitForCount(size_t n, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_texts.size() >= n; });
    }

    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_texts;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_texts.size();
    }

    void SetAlive(bool alive)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_alive = alive;
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    bool m_alive = true;
};

// A running copy of cat: what goes into `in` comes out of `out` only while it runs.
struct CChild
{
    CChild() = default;
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    ~CChild()
    {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (handle.IsValid() && !handle.HasExited())
            TerminateProcess(handle, 0);
        // A held process dies only once it may run.
        for (int i = 0; i < 16 && handle.IsValid() && GetProcessHoldCount(handle) > 0; ++i)
            ResumeProcessThreads(handle);
        if (handle.IsValid())
            handle.WaitForExit(10000);
    }

    // Writes one byte and waits up to timeoutMs for it to come back.
    bool Echo(char c, int timeoutMs)
    {
        if (::write(in, &c, 1) != 1)
            return false;
        return Collect(c, timeoutMs);
    }
    // Waits up to timeoutMs for the byte to come out.
    bool Collect(char c, int timeoutMs)
    {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        char got = 0;
        return ::read(out, &got, 1) == 1 && got == c;
    }

    CProcessHandle handle;
    DWORD pid = 0;
    FILETIME created{};
    std::string windowsPath;
    int in = -1;
    int out = -1;
};

// A child that runs `runs` (a Windows program path, a copy of cat) in the end, started as
// the command line of `start`, with its standard input and output on pipes.
inline std::unique_ptr<CChild> StartPipedChild(const std::string& runs, const std::string& start,
                                               const std::string& commandLine)
{
    auto child = std::make_unique<CChild>();
    child->windowsPath = runs;
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    CStartupInfo startup;
    startup.stdInput = in[0];
    startup.stdOutput = out[1];
    EXPECT_TRUE(CreateProcess(start, commandLine, startup, child->handle)) << GetLastError();
    ::close(in[0]);
    ::close(out[1]);
    child->in = in[1];
    child->out = out[0];
    child->pid = child->handle.Pid();
    child->created = CProcessMonitor::ProcessCreationTime(child->handle);
    // cat is running its own program once it echoes.
    EXPECT_TRUE(child->Echo('.', 10000));
    return child;
}

class CMonitorTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The service's threads are named threads: the start-up sequence starts the API.
        MvxThreadApiInit();
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("bin"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        m_rules = NewRules();
    }

    void TearDown() override
    {
        m_monitor.reset();
        m_children.clear();
    }

    std::unique_ptr<CRuleManager> NewRules() { return NewZeroChecksumRules(m_app); }

    CProcessMonitorSetup MonitorSetup()
    {
        CProcessMonitorSetup setup = QuietMonitorSetup(m_app);
        setup.detailsDeadlineMs = m_deadlineMs;
        return setup;
    }

    // A started monitor with the subscriber registered.
    void StartMonitor(int task = MONITOR_ONLY)
    {
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, MonitorSetup());
        m_monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        ASSERT_TRUE(m_monitor->SetMonitorTask(task));
        m_monitor->AddPmClient(&m_subscriber);
        ASSERT_EQ(m_pusher.Connect(), ERROR_SUCCESS);
    }

    void StopMonitor()
    {
        m_pusher.Disconnect();
        m_stop.Set();
        m_monitor.reset();
        m_stop.Reset();
    }

    // A copy of cat under the machine root, so that its path is this test's own.
    std::string Program(const std::string& name)
    {
        const std::string path = m_machine.Path("bin/" + name);
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file("/bin/cat", path);
        return *ProgramPathToWindows(path);
    }

    void Register(const std::string& windowsPath, const std::vector<std::string>& rules,
                  int mask = 0)
    {
        const std::string text = windowsPath + "\t0\t1\t0\t" + std::to_string(mask) + "\t0:0\t\v";
        ASSERT_EQ(m_rules->AddProcImage(text.c_str(), nullptr), 0u) << windowsPath;
        for (const auto& rule : rules)
            ASSERT_EQ(m_rules->AddRuleToImage(rule.c_str(), windowsPath.c_str()), 0u) << rule;
    }

    CChild& StartChild(const std::string& name)
    {
        const std::string program = Program(name);
        return StartCommand(program, program, "\"" + program + "\"");
    }

    // A child that runs `runs` (a Windows program path) in the end, started as the command
    // line of `start`.
    CChild& StartCommand(const std::string& runs, const std::string& start,
                         const std::string& commandLine)
    {
        m_children.push_back(StartPipedChild(runs, start, commandLine));
        return *m_children.back();
    }

    static std::string Notice(const CChild& c, int status, const std::string& name,
                              const std::string& path, FILETIME created)
    {
        CProcess p(c.pid, path.c_str());
        p.SetStatus(status);
        p.SetProcessName(name);
        p.SetCreateTime(created);
        p.SetPPid(static_cast<LONG>(::getpid()));
        std::string text;
        p.ToString(text);
        return text;
    }
    std::string CreationNotice(const CChild& c)
    {
        return Notice(c, PROCESS_STATUS_RUNNING, FileName(c), "", c.created);
    }
    std::string ImageNotice(const CChild& c)
    {
        return Notice(c, PROCESS_STATUS_RUNNING, "", c.windowsPath, c.created);
    }
    std::string EndNotice(const CChild& c, FILETIME created)
    {
        return Notice(c, PROCESS_STATUS_TERMINATED, FileName(c), "", created);
    }
    static std::string FileName(const CChild& c)
    {
        return c.windowsPath.substr(c.windowsPath.find_last_of('\\') + 1);
    }

    void Push(const std::string& text, DWORD kind = PROCDET_NOTICE_UNSPECIFIED)
    {
        ASSERT_EQ(m_pusher.Push(text, kind), ERROR_SUCCESS);
    }
    // Creation and image-load notices of a child, as the driver reports a new program.
    void PushStart(const CChild& c)
    {
        Push(CreationNotice(c), PROCDET_NOTICE_CREATED);
        Push(ImageNotice(c), PROCDET_NOTICE_IMAGE_LOADED);
    }

    int ListCount(int id) { return m_monitor->GetListCount(id); }
    std::vector<CProcess> ListItems(int id)
    {
        std::vector<CProcess> items;
        XmlCursor cursor;
        for (IXmlObj* item = m_monitor->GetFirstListItem(id, cursor); item;
             item = m_monitor->GetNextListItem(id, cursor))
        {
            items.push_back(*dynamic_cast<CProcess*>(item));
            item->Delete();
        }
        return items;
    }

    CTempMachine m_machine;
    std::string m_app;
    DWORD m_deadlineMs = 2000;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CProcessMonitor> m_monitor;
    CFakeSubscriber m_subscriber;
    CProcDetPusher m_pusher;
    std::vector<std::unique_ptr<CChild>> m_children;
};
