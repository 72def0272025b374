// What the live tests of the process-creation device share: a tmpfs of the test's own with
// copies of small programs, watched by the device (never "/", the build or the shell's
// mounts), children started from it with their output on a pipe, and a reader of the
// device's notices. Header only: the test programs are made of their *_test.cpp files.
#pragma once

#include "ChildProcess.h"
#include "DeviceFixture.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/LiveProcDetBackend.h"
#include "platform/devices/ProcDet.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHandle.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One notice as read from the device: its kind and the fields the tests look at.
struct CLiveNotice
{
    DWORD kind = 0;
    DWORD sequence = 0;
    std::string path; // program-file part: the image path
    std::string name; // process name
    DWORD pid = 0;
    std::string status; // RUNNING, TERMINATED, ...
    DWORD ppid = 0;
    std::string created; // "<low>:<high>" of the start; "0:0" when unknown
    size_t read = 0;     // which read delivered it (1, 2, ...)
};

inline std::vector<std::string> SplitTabs(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;)
    {
        const size_t tab = s.find('\t', at);
        out.push_back(s.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        at = tab + 1;
    }
}

inline CLiveNotice ParseLiveNotice(DWORD kind, DWORD sequence, const std::string& text)
{
    CLiveNotice n;
    n.kind = kind;
    n.sequence = sequence;
    const auto v = text.find('\v');
    const std::string head = text.substr(0, v);
    const std::string tail = v == std::string::npos ? "" : text.substr(v + 1);
    n.path = SplitTabs(head)[0];
    const auto f = SplitTabs(tail);
    if (f.size() > 7)
    {
        n.name = f[0];
        n.pid = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
        n.status = f[3];
        n.ppid = static_cast<DWORD>(std::strtoul(f[7].c_str(), nullptr, 10));
        n.created = f[8];
    }
    return n;
}

// Reads the device with one overlapped request at a time, keeping every notice.
class CNoticeReader
{
  public:
    explicit CNoticeReader(CDeviceHandle& device) : m_device(device) {}
    ~CNoticeReader()
    {
        if (m_pending)
            CancelIo(m_device);
        if (m_pending)
        {
            DWORD bytes = 0;
            GetOverlappedResult(m_device, &m_ov, &bytes, TRUE);
        }
    }

    // Waits until a notice of the kind for the pid has come (kind 0: any; pid 0: of any
    // process), at most `ms`.
    std::optional<CLiveNotice> WaitFor(DWORD pid, DWORD kind, DWORD ms = 10000)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            for (const auto& n : m_notices)
                if ((pid == 0 || n.pid == pid) && (kind == 0 || n.kind == kind) && !Taken(n))
                {
                    m_taken.push_back(n.sequence);
                    return n;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<DWORD>(left.count())))
                return std::nullopt;
        }
    }
    // Every notice about the pid read so far (after reading what is waiting).
    std::vector<CLiveNotice> About(DWORD pid, DWORD ms = 0)
    {
        ReadSome(ms);
        std::vector<CLiveNotice> out;
        for (const auto& n : m_notices)
            if (n.pid == pid)
                out.push_back(n);
        return out;
    }

    // Reads what is waiting; a read stays posted. The count of reads done.
    size_t Drain()
    {
        while (ReadSome(0))
        {
        }
        return m_reads;
    }
    const std::vector<CLiveNotice>& Notices() const { return m_notices; }

  private:
    bool Taken(const CLiveNotice& n) const
    {
        for (const DWORD s : m_taken)
            if (s == n.sequence)
                return true;
        return false;
    }

    // One read, waiting at most `ms`; false when nothing came.
    bool ReadSome(DWORD ms)
    {
        if (!m_pending)
        {
            m_buf.assign(PROCDET_READ_BUFFER_SIZE, 0);
            m_ov = OVERLAPPED{};
            m_ov.hEvent = &m_done;
            DWORD bytes = 0;
            if (DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, m_buf.data(),
                                PROCDET_READ_BUFFER_SIZE, &bytes, &m_ov))
            {
                Walk(bytes);
                return true;
            }
            if (GetLastError() != ERROR_IO_PENDING)
                return false;
            m_pending = true;
        }
        if (WaitForSingleObject(m_done, ms) != WAIT_OBJECT_0)
            return false;
        DWORD bytes = 0;
        m_pending = false;
        if (!GetOverlappedResult(m_device, &m_ov, &bytes, TRUE))
            return false;
        Walk(bytes);
        return true;
    }

    void Walk(DWORD bytes)
    {
        ++m_reads;
        for (const auto& r : WalkRecords(m_buf, bytes))
        {
            CLiveNotice n = ParseLiveNotice(r.kind, r.sequence, r.text);
            n.read = m_reads;
            m_notices.push_back(n);
        }
    }

    CDeviceHandle& m_device;
    std::vector<BYTE> m_buf;
    CEvent m_done{TRUE, FALSE};
    OVERLAPPED m_ov;
    bool m_pending = false;
    size_t m_reads = 0;
    std::vector<CLiveNotice> m_notices;
    std::vector<DWORD> m_taken;
};

// A child started from a path with its standard output on a pipe.
struct CGateChild
{
    pid_t pid = -1;
    int out = -1;

    ~CGateChild()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            Reap();
        }
        if (out >= 0)
            close(out);
    }
    // fork + exec (never vfork: the caller must go on while the exec waits at the gate),
    // as the nobody account when asked.
    static std::unique_ptr<CGateChild> Start(const std::vector<std::string>& argv,
                                             bool asNobody = false)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return nullptr;
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = ForkChild(
            [&]
            {
                dup2(p[1], 1);
                if (asNobody && !DropToNobody())
                    return 126;
                execv(args[0], args.data());
                return 127;
            });
        close(p[1]);
        auto c = std::make_unique<CGateChild>();
        c->pid = pid;
        c->out = p[0];
        return c;
    }
    // What the child wrote within `ms` (until the pipe closes or the time is up).
    std::string Output(int ms) { return OutputUntil({}, ms); }
    // The same, ending early once the output ends with `until`.
    std::string OutputUntil(const std::string& until, int ms)
    {
        std::string text;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  limit - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return text;
            pollfd fd{out, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0)
                return text;
            char buf[256];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return text;
            text.append(buf, static_cast<size_t>(n));
            if (!until.empty() && text.size() >= until.size() &&
                text.compare(text.size() - until.size(), until.size(), until) == 0)
                return text;
        }
    }
    // Waits for its end (at most `ms`): its exit code (128 + the signal that ended it), or
    // -1 while it still runs.
    int Wait(int ms)
    {
        const int code = WaitChildFor(pid, ms);
        if (code >= 0)
            pid = -1;
        return code;
    }
    void Reap()
    {
        WaitChild(pid);
        pid = -1;
    }
};

inline char ProcState(pid_t pid)
{
    const auto st = ReadProcStat(static_cast<DWORD>(pid));
    return st ? st->state : '?';
}

// The machine root, the tmpfs and its programs; the device is opened by the tests that
// want it (OpenLiveDevice).
class CLiveGateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the live process-creation device needs root";
        char pattern[] = "/tmp/qvgate.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_mount = pattern;
        if (mount("qvgate", m_mount.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0)
        {
            rmdir(m_mount.c_str());
            m_mount.clear();
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        }
        m_mounted = true;
        for (const char* p : {"echo", "sh", "sleep", "true", "cat"})
        {
            std::filesystem::copy_file(std::string("/bin/") + p, Program(p));
            chmod(Program(p).c_str(), 0755);
        }
        SetMachineSetting(PROCDET_WATCH_SETTING, m_mount);
        std::string reason;
        if (const DWORD rc = CheckLiveProcDet({m_mount}, reason); rc != ERROR_SUCCESS)
            GTEST_SKIP() << "the kernel does not offer the live device: " << reason;
    }
    void TearDown() override
    {
        CloseLiveDevice();
        if (m_mounted)
            umount2(m_mount.c_str(), MNT_DETACH);
        if (!m_mount.empty())
            rmdir(m_mount.c_str());
    }

    std::string Program(const char* name) const { return m_mount + "/" + name; }
    std::string WindowsProgram(const char* name) const
    {
        return ProgramPathToWindows(Program(name)).value_or("");
    }

    void OpenLiveDevice()
    {
        m_device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        ASSERT_TRUE(m_device.IsOpen()) << GetLastError();
        const BYTE setup[PROCDET_SETUP_SIZE] = {};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0,
                                    &n, nullptr));
        ASSERT_TRUE(
            DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr));
        m_reader = std::make_unique<CNoticeReader>(m_device);
    }
    void CloseLiveDevice()
    {
        m_reader.reset();
        if (m_device.IsOpen())
        {
            DWORD n = 0;
            DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr);
        }
        m_device.Close();
    }

    CTempMachine m_machine;
    std::string m_mount;
    bool m_mounted = false;
    CDeviceHandle m_device;
    std::unique_ptr<CNoticeReader> m_reader;
};
