// File activity over RPC with the real monitor and the scripted devices: the file
// subscriptions (procedures 14 to 16) get what the monitor broadcasts, filtered by their
// type, and procedures 70 and 71 give an administrator the records of a program.
#include "../monitor/FileActivityFixture.h"
#include "../monitor/MonitorFixture.h"
#include "RpcServerFixture.h"

#include "platform/devices/ScriptedProcDetBackend.h"
#include "service/rpcserver/MonitorEventPublisher.h"

namespace
{
// Feeds scripted process and file records to a started monitor and checks what reaches clients
// through the RPC procedures. A real child process is announced to the monitor first, so that
// later file records with its pid can be tied to a program. Events then travel from the monitor
// through the publisher to the server, and on to the callbacks of a client whose loop runs in a
// thread of the test. The enumeration procedures read the stored records of a program instead.
class FileActivityRpcTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        MvxThreadApiInit();
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("bin"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        m_rules = NewZeroChecksumRules(m_app);
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, QuietMonitorSetup(m_app));
        // A fatal exit of the monitor becomes a test failure with its code.
        m_monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_ONLY));
        // This subscriber lets Running wait until the monitor has taken in a process.
        m_monitor->AddPmClient(&m_processes);
        g_pProcessMonitor = m_monitor.get();
        g_pRuleManager = m_rules.get();
        m_adapter = std::make_unique<CMonitorEventPublisher>(*m_monitor);
        // An ASSERT that fails inside StartServer leaves only that function; this wrapper stops
        // the setup too.
        ASSERT_NO_FATAL_FAILURE(StartServer());
        Server().SetEventPublisher(m_adapter.get());
        ASSERT_EQ(0, Connect(NewClient(), m_admin, "admin", "secret"));
    }
    // Users go before what they use: the server side first, then the publisher, then the global
    // pointers, and the monitor only after its stop event is set. The subscriber m_processes is a
    // member and so outlives the monitor that holds its address.
    void TearDown() override
    {
        CRpcServerFixture::TearDown();
        m_adapter.reset();
        g_pProcessMonitor = nullptr;
        g_pRuleManager = nullptr;
        m_stop.Set();
        m_monitor.reset();
        m_children.clear();
    }

    // A copy of cat running, in the monitor's Current list.
    CChild& Running(const std::string& name)
    {
        const std::string linux = m_machine.Path("bin/" + name + "-" + std::to_string(getpid()));
        std::filesystem::copy_file("/bin/cat", linux);
        auto c = std::make_unique<CChild>();
        c->windowsPath = *ProgramPathToWindows(linux);
        int in[2], out[2];
        // Close-on-exec keeps these pipe ends out of children started later; an inherited write
        // end would keep cat from seeing the end of its input.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        CStartupInfo startup;
        startup.stdInput = in[0];
        startup.stdOutput = out[1];
        EXPECT_TRUE(
            CreateProcess(c->windowsPath, "\"" + c->windowsPath + "\"", startup, c->handle));
        // The child has its own copies of these two ends. Keeping them open here would hide the
        // end of the pipes.
        close(in[0]);
        close(out[1]);
        c->in = in[1];
        c->out = out[0];
        c->pid = c->handle.Pid();
        c->created = CProcessMonitor::ProcessCreationTime(c->handle);
        // cat returns what it reads, so an echoed byte proves that the program is running before
        // it is announced.
        EXPECT_TRUE(c->Echo('.', 10000));
        // Two notices go out for the same start, first without and then with the image flag, both
        // with the same pid and creation time.
        for (const bool image : {false, true})
            EXPECT_EQ(m_procPusher.Push(StartNotice(c->pid, c->windowsPath, image, c->created)),
                      ERROR_SUCCESS);
        EXPECT_TRUE(m_processes.WaitFor(c->pid, PROCESS_STATUS_RUNNING));
        // The vector holds pointers, so the returned reference stays valid when more children are
        // added.
        m_children.push_back(std::move(c));
        return *m_children.back();
    }
    void PushFiles(const std::vector<CFileDetPush>& records)
    {
        ASSERT_EQ(m_files.Push(records), ERROR_SUCCESS);
    }
    // The file events the callbacks brought, parsed.
    std::vector<CFileEvent> FileEvents()
    {
        std::vector<CFileEvent> out;
        // The log mixes several kinds of callback; a file event starts with "2:", and the text
        // after these two characters is parsed.
        for (const auto& entry : m_callbacks.Entries())
            if (entry.Text.rfind("2:", 0) == 0)
            {
                CFileEvent e;
                EXPECT_TRUE(e.FromString(entry.Text.substr(2))) << entry.Text;
                out.push_back(e);
            }
        return out;
    }
    bool HasFile(const std::string& file)
    {
        for (const auto& e : FileEvents())
            if (e.m_file == file)
                return true;
        return false;
    }

    std::string m_app;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CProcessMonitor> m_monitor;
    std::unique_ptr<CMonitorEventPublisher> m_adapter;
    CFakeSubscriber m_processes;
    CProcDetPusher m_procPusher;
    CFileDetPusher m_files;
    std::vector<std::unique_ptr<CChild>> m_children;
    CLIENT_CONTEXT_HANDLE m_admin;
};
} // namespace

TEST_F(FileActivityRpcTest, EachSubscriptionGetsTheFileEventsItsTypeSelects)
{
    CChild& c = Running("watched");
    struct
    {
        LONG type;
        DWORD pid;
        std::string path;
        std::vector<std::string> wanted; // of the four records of the round
    } rows[] = {
        {FS_CLIENT_ALL, 0, "", {"in", "sys", "out", "sys-end"}},
        {FS_CLIENT_IMAGE, 0, c.windowsPath, {"in", "out"}},
        {FS_CLIENT_PID, 4, "", {"sys", "sys-end"}},
    };
    int round = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.type);
        // Each round has a prefix of its own, such as C:\1- and C:\2-, because the callback log
        // keeps the events of earlier rounds.
        const std::string tag = "C:\\" + std::to_string(++round) + "-";
        // The loop brings one callback of its own when it starts. Waiting for that one makes sure
        // that the subscription is served before records are pushed.
        const size_t before = m_callbacks.Count();
        ASSERT_EQ(
            0, RPC_FileMonConnect(m_admin, row.type, static_cast<LONG>(row.pid), row.path.c_str()));
        // The call blocks until the subscription ends, so it needs a thread.
        std::thread loop([&] { RPC_MonitorFS(m_admin); });
        ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == before + 1; }));
        PushFiles({FileRecord(c.pid, tag + "in"), FileRecord(4, tag + "sys", FILEDET_IRP_MJ_WRITE),
                   FileRecord(c.pid, tag + "out", FILEDET_IRP_MJ_WRITE),
                   FileRecord(4, tag + "sys-end")});
        // Events arrive asynchronously. Waiting for the last wanted one keeps the disconnect from
        // cutting the round short.
        ASSERT_TRUE(WaitUntil([&] { return HasFile(tag + row.wanted.back()); }));
        RPC_FileMonDisconnect(m_admin);
        loop.join();
        std::vector<std::string> got;
        for (const auto& e : FileEvents())
            if (e.m_file.rfind(tag, 0) == 0)
            {
                got.push_back(e.m_file.substr(tag.size()));
                // Records of pid 4 belong to no program started here, so path and name are checked
                // only for the child.
                if (e.m_pid == c.pid)
                {
                    EXPECT_EQ(e.m_imagePath.GetPath(), c.windowsPath);
                    EXPECT_EQ(e.m_processName,
                              c.windowsPath.substr(c.windowsPath.find_last_of('\\') + 1));
                }
            }
        EXPECT_EQ(got, row.wanted);
    }
}

TEST_F(FileActivityRpcTest, AnAdministratorEnumeratesTheRecordsOfAProgram)
{
    CChild& c = Running("listed");
    PushFiles({FileRecord(c.pid, "C:\\a"), FileRecord(c.pid, "C:\\b", FILEDET_IRP_MJ_WRITE),
               FileRecord(c.pid, "C:\\c")});
    LONG handle = 0;
    // Pushed records are stored asynchronously, so the enumeration is repeated until it counts 3;
    // the handle of the last call is the one used below.
    ASSERT_TRUE(
        WaitUntil([&] { return RPC_EnumFmCache(1, 0, c.windowsPath.c_str(), &handle) == 3; }));
    char record[1024];
    std::vector<std::string> files;
    for (LONG i = 0; i < 3; ++i)
    {
        ASSERT_EQ(0, RPC_GetFmCacheItem(handle, i, record));
        CFileEvent e;
        ASSERT_TRUE(e.FromString(record)) << record;
        EXPECT_EQ(e.m_pid, c.pid);
        files.push_back(e.m_file);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"C:\\a", "C:\\b", "C:\\c"}));
    EXPECT_EQ(87, RPC_GetFmCacheItem(handle, 3, record));
    EXPECT_EQ(87, RPC_GetFmCacheItem(handle, -1, record));
    EXPECT_EQ(6, RPC_GetFmCacheItem(handle + 1, 0, record));
    // Of one process only.
    EXPECT_EQ(3, RPC_EnumFmCache(0, static_cast<LONG>(c.pid), c.windowsPath.c_str(), &handle));
    // A process without records still makes a new, empty enumeration, which replaces the previous
    // one and its handle.
    EXPECT_EQ(0, RPC_EnumFmCache(0, static_cast<LONG>(c.pid + 1), c.windowsPath.c_str(), &handle));

    // Asked nothing: a system pid of one process, the service itself, a path too long. The
    // last enumeration stays.
    LONG other = 0;
    EXPECT_EQ(0, RPC_EnumFmCache(0, 4, c.windowsPath.c_str(), &other));
    EXPECT_EQ(0, RPC_EnumFmCache(1, 0, (m_app + "\\QuillorvaneSrv.exe").c_str(), &other));
    // 3 characters of drive and 260 of name make 263, past the limit for a path.
    EXPECT_EQ(0, RPC_EnumFmCache(1, 0, ("C:\\" + std::string(260, 'p')).c_str(), &other));
    EXPECT_EQ(1, m_log.Count("RPC_EnumFmCache: Folder path too long!"));
    EXPECT_EQ(0, other);
    // 87 and not 6: the handle is still known after the three refused calls, but its list has no
    // item 0.
    EXPECT_EQ(87, RPC_GetFmCacheItem(handle, 0, record)); // the empty one of pid + 1

    // Records of users' file activity are for administrators only.
    CLIENT_CONTEXT_HANDLE reader;
    ASSERT_EQ(0, Connect(NewClient(), reader, "reader", "rpw"));
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              CodeOf([&] { RPC_EnumFmCache(1, 0, c.windowsPath.c_str(), &handle); }));
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([&] { RPC_GetFmCacheItem(handle, 0, record); }));
    // This procedure returns the refusal as its result, whereas the two above need CodeOf to
    // obtain it.
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              static_cast<DWORD>(RPC_FileMonConnect(reader, FS_CLIENT_ALL, 0, "")));
}
