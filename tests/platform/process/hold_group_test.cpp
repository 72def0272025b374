// The group a frozen hold is made below is the process's own group at the moment of the hold,
// whatever was learned of its groups before: a process moved between two holds is held in its
// new group and let go into it.
#include "ChildFixture.h"
#include "HoldMethodFixture.h"

#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessHoldGroups.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* CAT = "C:\\bin\\cat";
} // namespace

class HoldGroupTest : public CFreezerTest
{
};

TEST_F(HoldGroupTest, AHoldIsMadeInTheGroupTheProcessIsInNow)
{
    CPipedChild child(CAT);
    ASSERT_TRUE(child.Started());
    const DWORD pid = child.Pid();
    const std::string home = GroupOf(pid);
    const std::string base = (home == "/" ? "" : home) + "/qv-t-group." + std::to_string(getpid());
    const std::string first = base + ".a";
    const std::string second = base + ".b";
    for (const std::string& g : {first, second})
        ASSERT_TRUE(mkdir((m_mount + g).c_str(), 0755) == 0 || errno == EEXIST);

    const struct
    {
        const char* what;
        std::string group; // where the process is moved before the hold
    } cases[] = {
        {"a group seen for the first time", first},
        {"the same group again", first},
        {"another group", second},
        {"the first group again", first},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::ofstream(m_mount + k.group + "/cgroup.procs") << pid;
        ASSERT_EQ(GroupOf(pid), k.group);
        ASSERT_EQ(SuspendProcessThreads(child.Process()), 0u);
        const auto hold = FindFreezerHold(pid);
        ASSERT_TRUE(hold);
        EXPECT_EQ(hold->group, k.group);
        ASSERT_TRUE(child.Send("g\n"));
        EXPECT_EQ(child.Receive(200), "");
        ASSERT_EQ(ResumeProcessThreads(child.Process()), 1u);
        // Back home: never moved into a group it was not in.
        EXPECT_EQ(GroupOf(pid), k.group);
        EXPECT_EQ(child.Receive(10000), "g\n");
    }
    std::ofstream(m_mount + home + "/cgroup.procs") << pid;
    // The groups (and the hold groups lent below them) go with the test's own group.
}
