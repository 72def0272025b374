// File activity of real programs on the live file-activity device: a program started from
// a tmpfs of the test's own (its drive C:) reads one file and writes another; both lines
// reach the file clients of every filter and its log, with its pid and the Windows paths.
#include "../../platform/devices/live_files_fixture.h"
#include "../monitor/FileActivityFixture.h"
#include "../monitor/MonitorFixture.h"
#include "FileText.h"
#include "WaitUntil.h"

#include "platform/devices/ScriptedProcDetBackend.h"

class CLiveFileActivityTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string skip;
        if (!m_mount.Mount(skip))
            GTEST_SKIP() << skip;
        // C: is the tmpfs: the service's folder and the program live there, nothing else
        // of the machine is watched.
        m_mount.MapDrive('C', "c");
        m_c = m_mount.Folder("c");
        std::filesystem::create_directories(m_c + "/app/Config");
        std::filesystem::create_directories(m_c + "/data");
        std::filesystem::create_directories(m_c + "/bin");
        WriteFileText(m_c + "/data/in.txt", "a line to read\n");
        m_program = m_c + "/bin/fa-sh";
        std::filesystem::copy_file("/bin/sh", m_program);
        MvxThreadApiInit();
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        m_app = "C:\\app";
        m_rules = NewZeroChecksumRules(m_app);
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, QuietMonitorSetup(m_app));
        m_monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
        // The file-activity driver starts: the kernel facility is there.
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_ONLY));
        m_monitor->AddPmClient(&m_processes);
    }
    void TearDown() override
    {
        if (m_monitor)
        {
            m_stop.Set();
            m_monitor.reset();
        }
        m_child.reset();
    }

    CTempMachine m_machine;
    CLiveFilesMount m_mount;
    std::string m_c;
    std::string m_program;
    std::string m_app;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CProcessMonitor> m_monitor;
    CFakeSubscriber m_processes;
    std::unique_ptr<CChild> m_child;
};

TEST_F(CLiveFileActivityTest, AProgramsReadAndWriteReachEveryFilterAndItsLog)
{
    const std::string windows = *ProgramPathToWindows(m_program);
    ASSERT_EQ(windows, "C:\\bin\\fa-sh.exe");
    // It waits for a word, then reads one file and writes another, and ends.
    m_child = std::make_unique<CChild>();
    CChild& c = *m_child;
    c.windowsPath = windows;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    CStartupInfo startup;
    startup.stdInput = in[0];
    startup.stdOutput = out[1];
    const std::string script =
        "read go; read line <" + m_c + "/data/in.txt; echo $line >" + m_c + "/data/out.txt";
    ASSERT_TRUE(
        CreateProcess(windows, "\"" + windows + "\" -c \"" + script + "\"", startup, c.handle))
        << GetLastError();
    close(in[0]);
    close(out[1]);
    c.in = in[1];
    c.out = out[0];
    c.pid = c.handle.Pid();
    c.created = CProcessMonitor::ProcessCreationTime(c.handle);

    CFakeFileSubscriber all, byPath, byPid;
    ASSERT_EQ(m_monitor->AddFsClient(0, "", FS_CLIENT_ALL, &all), 0u);
    ASSERT_EQ(m_monitor->AddFsClient(0, windows.c_str(), FS_CLIENT_IMAGE, &byPath), 0u);
    ASSERT_EQ(m_monitor->AddFsClient(c.pid, "", FS_CLIENT_PID, &byPid), 0u);

    // The process device is the scripted one: the test reports the program's start.
    CProcDetPusher pusher;
    for (const bool image : {false, true})
        ASSERT_EQ(pusher.Push(StartNotice(c.pid, windows, image, c.created)), ERROR_SUCCESS);
    ASSERT_TRUE(m_processes.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    ASSERT_EQ(write(c.in, "go\n", 3), 3);
    // It ends right after its write: its lines are matched by its creation and exit times.
    ASSERT_TRUE(c.handle.WaitForExit(10000));
    for (CFakeFileSubscriber* s : {&all, &byPath, &byPid})
    {
        ASSERT_TRUE(s->WaitFor("C:\\data\\in.txt", "IRP_MJ_READ"));
        ASSERT_TRUE(s->WaitFor("C:\\data\\out.txt", "IRP_MJ_WRITE"));
        for (const auto& e : s->Events())
        {
            // The service's own writes (its logs are on C: too) are never file activity.
            EXPECT_EQ(e.m_file.find("ProcessLog"), std::string::npos) << e.m_file;
            if (e.m_file.rfind("C:\\data\\", 0) != 0)
                continue;
            EXPECT_EQ(e.m_pid, c.pid);
            EXPECT_EQ(e.m_imagePath.GetPath(), windows);
            EXPECT_EQ(e.m_processName, "fa-sh.exe");
            EXPECT_EQ(e.m_misc, "Offset: 0 Length: 0");
        }
    }
    EXPECT_EQ(ReadFileText(m_c + "/data/out.txt"), "a line to read\n");

    // Both lines are in the program's log, with its pid and the Windows paths.
    const std::string log = m_c + "/app/ProcessLog/fa-sh.exe(1)_FSL.txt";
    const std::string pid = "\t" + std::to_string(c.pid) + "\t";
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const std::string text = ReadFileText(log);
            return text.find(pid + "C:\\data\\in.txt\tIRP_MJ_READ\tOffset: 0 Length: 0\r\n") !=
                       std::string::npos &&
                   text.find(pid + "C:\\data\\out.txt\tIRP_MJ_WRITE\tOffset: 0 Length: 0\r\n") !=
                       std::string::npos;
        }));
}
