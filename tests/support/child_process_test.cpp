// The children of the test helpers: a child that starts a program gets it with its
// arguments, environment, descriptors and user, and allocates nothing between the fork and
// the exec (an allocation there can wait for ever on a lock another thread held at the
// fork). The allocator tells of every allocation it makes; the children count theirs in a
// page they share with the test.
#include "ChildProcess.h"
#include "TempMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace
{
struct SChildAllocations
{
    pid_t parent;
    std::atomic<int> count;
};
SChildAllocations* g_watch = nullptr;

void OnAllocation(const volatile void*, size_t)
{
    if (g_watch && getpid() != g_watch->parent)
        g_watch->count.fetch_add(1);
}

void OnFree(const volatile void*) {}

class ChildProcessTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!__sanitizer_install_malloc_and_free_hooks)
            GTEST_SKIP() << "the allocator of this build tells of no allocation";
        static const bool installed = []
        {
            void* page = mmap(nullptr, sizeof(SChildAllocations), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED)
                return false;
            g_watch = new (page) SChildAllocations{getpid(), {0}};
            return __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree) != 0;
        }();
        ASSERT_TRUE(installed);
        g_watch->count = 0;
    }

    // What the child writes to its standard output, its exit code and how often it
    // allocated before the exec.
    struct SRun
    {
        std::string out;
        int code = -1;
        int allocations = -1;
    };
    static SRun Run(CExecSpec spec)
    {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        spec.dups.emplace_back(out[1], 1);
        g_watch->count = 0;
        const pid_t pid = ForkExec(spec);
        close(out[1]);
        SRun r;
        r.out = ReadToEnd(out[0]);
        r.code = WaitChild(pid);
        r.allocations = g_watch->count.load();
        return r;
    }

    CTempMachine m_machine;
};

CExecSpec AsNobody(CExecSpec spec)
{
    spec.user = {NOBODY, NOBODY};
    return spec;
}

TEST_F(ChildProcessTest, ForkExecStartsTheProgramAsAskedAndAllocatesNothingBeforeTheExec)
{
    const bool root = geteuid() == 0;
    const struct
    {
        const char* name;
        CExecSpec spec;
        std::string out;
        int code;
    } cases[] = {
        {"arguments and a changed environment",
         {"/bin/sh",
          {"-c", "echo \"$(head -c 5 /proc/$$/cmdline)|$0|$QV_CHILD_TEST|${HOME:+home}\"",
           "two words"},
          "named",
          EnvironmentWith({"QV_CHILD_TEST=set"})},
         "named|two words|set|home\n",
         0},
        {"an environment of its own",
         {"/bin/sh", {"-c", "echo \"$QV_CHILD_TEST|${HOME:-none}\""}, "", {{"QV_CHILD_TEST=own"}}},
         "own|none\n",
         0},
        {"an exit code", {"/bin/sh", {"-c", "exit 7"}}, "", 7},
        {"a program that is not there", {"/nonexistent/program"}, "", 127},
        {"as another user", AsNobody({"/bin/sh", {"-c", "echo $(id -u):$(id -g):$(id -G)"}}),
         root ? "65534:65534:65534\n" : "", root ? 0 : 97},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SRun r = Run(c.spec);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.allocations, 0) << "allocated between fork and exec";
    }
}

TEST_F(ChildProcessTest, AChildThatBuildsItsArgumentsAfterTheForkIsSeenAllocating)
{
    // What the helpers did before: the argument vector made in the child.
    const std::string program = "/bin/true";
    const std::vector<std::string> args = {"a", "b"};
    g_watch->count = 0;
    const int code = RunChild(
        [&]
        {
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            return 127;
        });
    EXPECT_EQ(code, 0);
    EXPECT_GT(g_watch->count.load(), 0) << "the count sees a child's allocations";
}

} // namespace
