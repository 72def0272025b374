// The live file-activity device on real reads and writes of a tmpfs of the test's own:
// each becomes a record with the pid, the time, read or write and the Windows path, for
// the attached volumes only.
#include "ChildProcess.h"
#include "FileDeviceFixture.h"
#include "WaitUntil.h"
#include "live_files_fixture.h"

#include "platform/devices/LiveFileDetBackend.h"

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
bool WriteFile(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool ReadFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[64];
    const bool ok = read(fd, buf, sizeof buf) > 0;
    close(fd);
    return ok;
}

bool Has(const std::vector<CGotRecord>& got, DWORD pid, BYTE major, const std::string& name)
{
    for (const auto& r : got)
        if (r.header.pid == pid && r.header.majorFunction == major && r.name == name)
            return true;
    return false;
}

// Holds the device's reader back once notices wait, until released.
struct CHeldReads
{
    static inline std::mutex cs;
    static inline std::condition_variable cv;
    static inline bool hold = false;
    static inline int waiting = 0;

    CHeldReads()
    {
        std::lock_guard lock(cs);
        hold = true;
        waiting = 0;
        SetFileNoticesHook(&Hook);
    }
    ~CHeldReads()
    {
        Release();
        SetFileNoticesHook(nullptr);
    }
    static void Hook()
    {
        std::unique_lock lock(cs);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [] { return !hold; });
    }
    static bool Waiting()
    {
        std::lock_guard lock(cs);
        return waiting > 0;
    }
    static void Release()
    {
        std::lock_guard lock(cs);
        hold = false;
        cv.notify_all();
    }
};
} // namespace

class CLiveFileDeviceTest : public CFileDeviceTest
{
  protected:
    void SetUp() override
    {
        std::string skip;
        if (!m_mount.Mount(skip))
            GTEST_SKIP() << skip;
        m_mount.MapDrive('C', "c");
        m_mount.MapDrive('D', "d");
        m_mount.MapDrive('R', "r", "removable");
        ASSERT_TRUE(WriteFile(m_mount.Path() + "/c/in.txt", "what the child reads"));
        GetSystemTimeAsFileTime(&m_openedAt);
        OpenFileDevice();
    }

    CLiveFilesMount m_mount;
    FILETIME m_openedAt{};
};

TEST_F(CLiveFileDeviceTest, ReadsAndWritesOfAnAttachedVolumeBecomeRecordsOfTheirProcess)
{
    const std::string root = m_mount.Path();
    // What it does elsewhere first: on a volume not attached, and beside every drive.
    // Made before the fork: the child of a threaded test allocates nothing.
    const std::string x = root + "/r/x.txt", outside = root + "/outside.txt",
                      in = root + "/c/in.txt", out = root + "/c/out.txt";
    const std::string r = "r", o = "o", c = "c";
    const pid_t child = ForkChild(
        [&] {
            return WriteFile(x, r) && WriteFile(outside, o) && ReadFile(in) && WriteFile(out, c)
                       ? 0
                       : 1;
        });
    ASSERT_EQ(WaitChild(child), 0);
    const DWORD pid = static_cast<DWORD>(child);
    const auto got = ReadUntil([&](const std::vector<CGotRecord>& g)
                               { return Has(g, pid, FILEDET_IRP_MJ_WRITE, "C:\\out.txt"); });
    FILETIME after{};
    GetSystemTimeAsFileTime(&after);
    ASSERT_TRUE(Has(got, pid, FILEDET_IRP_MJ_READ, "C:\\in.txt"));
    ASSERT_TRUE(Has(got, pid, FILEDET_IRP_MJ_WRITE, "C:\\out.txt"));
    for (const auto& r : got)
    {
        // Notices come in order: what it did before would have come before.
        EXPECT_EQ(r.name.find("x.txt"), std::string::npos) << r.name;
        EXPECT_EQ(r.name.find("outside"), std::string::npos) << r.name;
        if (r.header.pid != pid)
            continue;
        EXPECT_EQ(r.header.type, FILEDET_TYPE_IRP);
        // The kernel tells neither offset nor length.
        EXPECT_EQ(r.header.offset, 0u);
        EXPECT_EQ(r.header.transferLength, 0u);
        // Never later than its read; a process that ended before the read takes the time of
        // the device's last empty read, which may come before the child started (never before
        // the device opened).
        EXPECT_GE(FileTimeToU64(r.header.time), FileTimeToU64(m_openedAt));
        EXPECT_LE(FileTimeToU64(r.header.time), FileTimeToU64(after));
    }
}

// The kernel tells no time of a notice: a process that ends before its notices are read
// must not seem to have made its last requests after its end (they would be matched to no
// process and lost).
TEST_F(CLiveFileDeviceTest, RequestsReadAfterTheirProcessEndedCarryATimeBeforeItsEnd)
{
    const std::string late = m_mount.Path() + "/c/late.txt";
    const std::string text = "c";
    pid_t child = -1;
    FILETIME ended{};
    {
        CHeldReads held;
        child = ForkChild([&] { return WriteFile(late, text) ? 0 : 1; });
        ASSERT_TRUE(WaitUntil([] { return CHeldReads::Waiting(); }));
        ASSERT_EQ(WaitChild(child), 0);
        GetSystemTimeAsFileTime(&ended);
    }
    const DWORD pid = static_cast<DWORD>(child);
    const auto got = ReadUntil([&](const std::vector<CGotRecord>& g)
                               { return Has(g, pid, FILEDET_IRP_MJ_WRITE, "C:\\late.txt"); });
    ASSERT_TRUE(Has(got, pid, FILEDET_IRP_MJ_WRITE, "C:\\late.txt"));
    for (const auto& r : got)
    {
        if (r.header.pid == pid)
        {
            EXPECT_LE(FileTimeToU64(r.header.time), FileTimeToU64(ended)) << r.name;
        }
    }
}

TEST_F(CLiveFileDeviceTest, ADetachedVolumeIsNoLongerReportedWhileAnotherOnItsFileSystemIs)
{
    ASSERT_EQ(Volume(IOCTL_FILEDET_ATTACH, "D:"), ERROR_SUCCESS);
    ASSERT_EQ(Volume(IOCTL_FILEDET_DETACH, "C:"), ERROR_SUCCESS);
    EXPECT_EQ(Volume(IOCTL_FILEDET_DETACH, "C:"), ERROR_NOT_FOUND);
    const std::string root = m_mount.Path();
    const std::string late = root + "/c/late.txt", seen = root + "/d/seen.txt";
    const std::string l = "l", sv = "s";
    const pid_t child =
        ForkChild([&] { return WriteFile(late, l) && WriteFile(seen, sv) ? 0 : 1; });
    ASSERT_EQ(WaitChild(child), 0);
    const DWORD pid = static_cast<DWORD>(child);
    const auto got = ReadUntil([&](const std::vector<CGotRecord>& g)
                               { return Has(g, pid, FILEDET_IRP_MJ_WRITE, "D:\\seen.txt"); });
    ASSERT_TRUE(Has(got, pid, FILEDET_IRP_MJ_WRITE, "D:\\seen.txt"));
    EXPECT_FALSE(Has(got, pid, FILEDET_IRP_MJ_WRITE, "C:\\late.txt"));
}
