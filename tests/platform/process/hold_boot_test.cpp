// Hold records of an earlier boot: the run folder outlives a reboot, and a pid with its start
// ticks recorded then can name a new process now. A count believed for it would let that
// process run while root thinks it held (the next hold would not stop it).
#include "ChildProcess.h"
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessHoldTable.h"
#include "platform/process/ProcessTimes.h"

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A child that waits on a pipe until the test ends.
class CWaitingChild
{
  public:
    CWaitingChild()
    {
        if (pipe2(m_pipe, O_CLOEXEC) != 0)
            return;
        m_pid = ForkChild(
            [this]
            {
                close(m_pipe[1]);
                char c;
                return read(m_pipe[0], &c, 1) >= 0 ? 0 : 1;
            });
        close(m_pipe[0]);
        m_handle = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(m_pid));
    }
    ~CWaitingChild()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGCONT);
            close(m_pipe[1]);
            WaitChild(m_pid);
        }
    }
    CWaitingChild(const CWaitingChild&) = delete;
    CWaitingChild& operator=(const CWaitingChild&) = delete;

    const CProcessHandle& Handle() const { return m_handle; }
    bool Stopped() const
    {
        const auto st = ReadProcStat(static_cast<DWORD>(m_pid));
        return st && (st->state == 'T' || st->state == 't');
    }

  private:
    int m_pipe[2] = {-1, -1};
    pid_t m_pid = -1;
    CProcessHandle m_handle;
};

enum class EBootFile
{
    ThisBoot,
    OtherBoot,
    None,
};

struct CBootCase
{
    const char* name;
    bool inTable;           // the count lies in the table (else in a record file of its own)
    EBootFile bootFile;     // what the folder's boot file says
    bool changedBeforeBoot; // the record file was last written before this boot
    bool discarded;
};

void PrintTo(const CBootCase& c, std::ostream* os)
{
    *os << c.name;
}

class HoldBootTest : public ::testing::TestWithParam<CBootCase>
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "hold records are root's";
        if (GetBootId().empty())
            GTEST_SKIP() << "the kernel gives no boot id";
        SetMachineSetting("ProcessHoldMethod", "signal");
        ASSERT_TRUE(m_child.Handle());
        // The folder as root's programs of this boot find it.
        ASSERT_EQ(GetProcessHoldCount(m_child.Handle()), 0u);
        m_folder = GetRunFolder(ERunFolder::ProcessHold);
        ASSERT_FALSE(m_folder.empty());
    }

    // Two holds of the child, kept by a verdict, as a program of some boot recorded them.
    void PlantRecord(const CBootCase& c)
    {
        const DWORD pid = m_child.Handle().Pid();
        const ULONGLONG ticks = m_child.Handle().StartTicks();
        if (c.inTable)
        {
            const auto table = CHoldTable::Get(m_folder);
            ASSERT_TRUE(table);
            CHoldTable::CLocked bucket(*table, pid);
            CHoldEntry* e = bucket.Add(pid, ticks);
            ASSERT_TRUE(e);
            e->method = HOLD_ENTRY_SIGNAL;
            e->flags = HOLD_FLAG_KEPT;
            e->ownerPid = 1;
            e->count = 2;
        }
        else
        {
            const std::string path = m_folder + "/" + ProcessIdentityName(pid, ticks);
            std::ofstream(path) << "2 signal \n\n1.1 kept\n";
            if (c.changedBeforeBoot)
            {
                const timespec times[2] = {{GetKernelBootSeconds() - 3600, 0},
                                           {GetKernelBootSeconds() - 3600, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
        }
        const std::string boot = m_folder + "/boot";
        if (c.bootFile == EBootFile::None)
            ASSERT_EQ(unlink(boot.c_str()), 0);
        else if (c.bootFile == EBootFile::OtherBoot)
            std::ofstream(boot, std::ios::trunc) << "00000000-1111-2222-3333-444444444444\n";
    }

    CTempMachine m_machine;
    CWaitingChild m_child;
    std::string m_folder;
};

TEST_P(HoldBootTest, RecordsOfAnotherBootAreDiscardedByTheFirstProgramOfThisOne)
{
    const CBootCase& c = GetParam();
    PlantRecord(c);
    const DWORD pid = m_child.Handle().Pid();
    // A new program of this boot (the service started after the reboot).
    const int rc = RunChild(
        [&]
        {
            const CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
            const DWORD count = GetProcessHoldCount(h);
            if (count != (c.discarded ? 0u : 2u))
                return 10 + static_cast<int>(count);
            if (!c.discarded)
                return 0;
            // Its hold must really stop the process, and the release let it go.
            if (SuspendProcessThreads(h) != 0)
                return 2;
            if (!m_child.Stopped())
                return 3;
            return ResumeProcessThreads(h) == 1 && !m_child.Stopped() ? 0 : 4;
        });
    EXPECT_EQ(rc, 0) << c.name;
    // The folder names this boot afterwards.
    std::ifstream boot(m_folder + "/boot");
    std::string id;
    std::getline(boot, id);
    EXPECT_EQ(id, GetBootId());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBootTest,
    ::testing::Values(
        CBootCase{"a table entry of another boot", true, EBootFile::OtherBoot, false, true},
        CBootCase{"a record file of another boot", false, EBootFile::OtherBoot, false, true},
        CBootCase{"a record file written before this boot, no boot named", false, EBootFile::None,
                  true, true},
        CBootCase{"a record file of this boot by a build that named no boot", false,
                  EBootFile::None, false, false},
        CBootCase{"a table entry of this boot", true, EBootFile::ThisBoot, false, false},
        CBootCase{"a record file of this boot", false, EBootFile::ThisBoot, false, false}),
    [](const auto& info)
    {
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Another user reads counts (from record files: the table is root's alone); those of a
// folder that names another boot are not believed.
TEST(HoldBootReaderTest, AnotherUserBelievesNoCountOfAnotherBoot)
{
    if (geteuid() != 0 || GetBootId().empty())
        GTEST_SKIP() << "needs root and the kernel's boot id";
    CTempMachine machine;
    CWaitingChild child;
    ASSERT_TRUE(child.Handle());
    ASSERT_EQ(GetProcessHoldCount(child.Handle()), 0u);
    const DWORD pid = child.Handle().Pid();
    const std::string folder = GetRunFolder(ERunFolder::ProcessHold);
    std::ofstream(folder + "/" + ProcessIdentityName(pid, child.Handle().StartTicks()))
        << "1 signal \n\n1.1 kept\n";
    for (const bool otherBoot : {false, true})
    {
        if (otherBoot)
            std::ofstream(folder + "/boot", std::ios::trunc)
                << "00000000-1111-2222-3333-444444444444\n";
        const int rc = RunNobodyChild(
            [&]
            {
                const CProcessHandle h = OpenProcess(PROCESS_QUERY_INFORMATION, pid);
                return static_cast<int>(GetProcessHoldCount(h));
            });
        EXPECT_EQ(rc, otherBoot ? 0 : 1) << (otherBoot ? "another boot" : "this boot");
    }
}
} // namespace
