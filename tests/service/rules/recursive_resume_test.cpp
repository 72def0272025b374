#include "RulesFixture.h"

#include "service/rules/ProcessAncestry.h"

#include <gtest/gtest.h>

namespace
{
const FILETIME T1{1000, 7};
const FILETIME T2{2000, 7};
const FILETIME T_OTHER_HIGH{1000, 8};
const FILETIME T_ZERO{0, 0};

CProcess Process(DWORD pid, const FILETIME& created)
{
    CProcess process(pid, "C:\\p\\setup.exe");
    process.SetCreateTime(created);
    return process;
}

// The monitor's ancestry, answered from a table; it records whether it was asked while a
// rule-manager lock was held.
class CAncestry : public IProcessAncestry
{
  public:
    explicit CAncestry(CRuleManager& rules) : m_rules(rules) {}
    std::vector<CProcessId> GetAncestors(const CProcess& process) override
    {
        ++calls;
        heldRuleLock |= m_rules.IsAnyLockHeldByCaller();
        auto it = ancestors.find(process.GetPid());
        return it == ancestors.end() ? std::vector<CProcessId>{} : it->second;
    }

    CRuleManager& m_rules;
    std::map<DWORD, std::vector<CProcessId>> ancestors;
    int calls = 0;
    bool heldRuleLock = false;
};

class RecursiveResumeTest : public ::testing::Test, public CRulesFixture
{
  protected:
    std::unique_ptr<CRuleManager> m_rm = NewManager();
    CAncestry m_ancestry{*m_rm};
};
} // namespace

TEST_F(RecursiveResumeTest, OneEntryPerProcessWithItsFlag)
{
    const CProcess plain = Process(10, T1), recursive = Process(20, T1);
    BOOL flag = 7;
    EXPECT_FALSE(m_rm->MatchRecursiveResume(plain, &flag));
    EXPECT_EQ(flag, 7); // untouched without a match

    ASSERT_TRUE(m_rm->AddRecursiveResume(plain, FALSE));
    ASSERT_TRUE(m_rm->AddRecursiveResume(recursive, TRUE));
    // The same pid again, whatever its creation time or flag: no second entry.
    EXPECT_FALSE(m_rm->AddRecursiveResume(plain, TRUE));
    EXPECT_FALSE(m_rm->AddRecursiveResume(Process(10, T2), TRUE));

    EXPECT_TRUE(m_rm->MatchRecursiveResume(plain, &flag));
    EXPECT_FALSE(flag); // the first addition's flag stays
    EXPECT_TRUE(m_rm->MatchRecursiveResume(recursive, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_rm->MatchRecursiveResume(recursive, nullptr));
    // A reused pid is another process: both halves of the creation time must match.
    for (const FILETIME& other : {T2, T_OTHER_HIGH, T_ZERO})
    {
        EXPECT_FALSE(m_rm->MatchRecursiveResume(Process(20, other), &flag));
        EXPECT_FALSE(m_rm->RemoveRecursiveResume(Process(20, other)));
    }

    // Its end removes the entry; then the pid can be added again.
    EXPECT_TRUE(m_rm->RemoveRecursiveResume(recursive));
    EXPECT_FALSE(m_rm->RemoveRecursiveResume(recursive));
    EXPECT_FALSE(m_rm->MatchRecursiveResume(recursive, &flag));
    EXPECT_TRUE(m_rm->MatchRecursiveResume(plain, &flag));
    EXPECT_TRUE(m_rm->AddRecursiveResume(Process(20, T2), FALSE));
    EXPECT_TRUE(m_rm->MatchRecursiveResume(Process(20, T2), &flag));
    EXPECT_FALSE(flag);
}

TEST_F(RecursiveResumeTest, DescendantsOfAnyEntryWhateverItsFlag)
{
    m_rm->SetAncestry(&m_ancestry);
    m_ancestry.ancestors[100] = {{20, T1, 0}, {10, T1, 0}, {1, T1, 0}};
    m_ancestry.ancestors[200] = {{30, T1, 0}, {1, T1, 0}};
    m_ancestry.ancestors[300] = {{20, T2, 0}, {10, T_OTHER_HIGH, 0}, {1, T1, 0}}; // pids reused
    m_ancestry.ancestors[400] = {{40, T_ZERO, 0}};

    // An empty list never asks the monitor.
    EXPECT_FALSE(m_rm->IsRecursiveResumeDescendant(Process(100, T2)));
    EXPECT_EQ(m_ancestry.calls, 0);

    ASSERT_TRUE(m_rm->AddRecursiveResume(Process(10, T1), FALSE)); // the grandparent
    ASSERT_TRUE(m_rm->AddRecursiveResume(Process(40, T_ZERO), TRUE));
    struct
    {
        DWORD pid;
        bool descendant;
    } const rows[] = {
        {100, true},  // grandchild of a plain resume
        {200, false}, // unrelated
        {300, false}, // same pids, other processes
        {400, false}, // a zero creation time is no identity
        {500, false}, // no ancestors known
        {10, false},  // the resumed process is not its own descendant
    };
    for (const auto& row : rows)
        EXPECT_EQ(m_rm->IsRecursiveResumeDescendant(Process(row.pid, T2)) != FALSE, row.descendant)
            << row.pid;
    EXPECT_FALSE(m_ancestry.heldRuleLock);

    // The entry gone, the grandchild is no longer covered.
    ASSERT_TRUE(m_rm->RemoveRecursiveResume(Process(10, T1)));
    EXPECT_FALSE(m_rm->IsRecursiveResumeDescendant(Process(100, T2)));
}

TEST_F(RecursiveResumeTest, WithoutTheMonitorNothingDescends)
{
    ASSERT_TRUE(m_rm->AddRecursiveResume(Process(10, T1), TRUE));
    EXPECT_FALSE(m_rm->IsRecursiveResumeDescendant(Process(100, T2)));
}
