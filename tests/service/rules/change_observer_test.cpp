/*
 * Runs a sequence of edits against a rule manager and its signer list while counting the calls of
 * the change observer. The rows share one manager, one signer list and one counter, so each starts
 * from the state its predecessors left. One expected flag per row is compared with both the edit's
 * own result and the rise of the counter. At the end the observer is cleared and the manager
 * destroyed while the signer list lives on.
 */
#include "RulesFixture.h"

#include "service/certs/CertMgr.h"

#include <functional>
#include <gtest/gtest.h>

// What the verdicts rest on: every edit that took effect is told, nothing else is.
TEST(RuleChangeObserverTest, EveryEditThatTookEffectIsToldAndNoRefusedOne)
{
    CRulesFixture f;
    const std::string program = f.m_app + "\\tool.exe";
    const std::string listed = f.m_app + "\\listed.exe";
    f.m_sums[program] = 7;
    f.m_sums[listed] = 8;
    auto rules = f.NewManager();
    CCertMgr certs(f.m_app);
    rules->SetCertMgr(&certs);
    ASSERT_EQ(rules->AddRule("Base\t0\t0\t0\t\t\t\t0\t0"), 0u);
    ASSERT_EQ(rules->AddProcImage((program + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr), 0u);
    ASSERT_EQ(rules->AddProcImage((listed + "\t0\t1\t0\t1\t0:0\t\v").c_str(), nullptr), 0u);
    int told = 0;
    // Set only after the base rule and both programs are in place, so the set-up edits are not
    // counted.
    rules->SetChangeObserver([&] { ++told; });

    // Row order matters: "More" has to exist before its second adding can be refused, and after
    // the rename the later rows find it only as "Most".
    struct Case
    {
        const char* what;
        std::function<bool()> edit; // true: it took effect
        bool toldExpected;
    } cases[] = {
        {"a rule added", [&] { return rules->AddRule("More\t1\t2\t0\t\t\t\t0\t0") == 0; }, true},
        {"a rule refused (its name exists)",
         [&] { return rules->AddRule("More\t1\t2\t0\t\t\t\t0\t0") == 0; }, false},
        {"a rule edited", [&] { return rules->UpdateRule("More\t0\t1\t0\t\t\t\t0\t0") == 0; },
         true},
        {"a rule renamed", [&] { return rules->RenameRule("More", "Most") == 0; }, true},
        {"a rule given to a program",
         [&] { return rules->AddRuleToImage("Most", program.c_str()) == 0; }, true},
        {"a rule taken from a program",
         [&] { return rules->RemoveRuleFromImage("Most", program.c_str()) == 0; }, true},
        {"a rule removed", [&] { return rules->RemoveRule("Most") == 0; }, true},
        {"a command line listed",
         [&] { return rules->AddCmdLineToImage("\"listed.exe\" /x", listed.c_str()) == 0; }, true},
        {"the command lines cleared",
         [&] { return rules->RemoveCmdLineFromImage(listed.c_str()) == 0; }, true},
        {"a program's entry edited",
         [&] { return rules->UpdateImage((program + "\t0\t1\t1\t0\t0:0\t\v").c_str()) == 0; },
         true},
        {"a program's checksum read again",
         [&] { return rules->UpdateChecksum(program.c_str(), nullptr) == 0; }, true},
        {"an unknown program's checksum refused",
         [&] { return rules->UpdateChecksum((f.m_app + "\\none.exe").c_str(), nullptr) == 0; },
         false},
        {"a program registered",
         [&]
         {
             f.m_sums[f.m_app + "\\new.exe"] = 9;
             return rules->AddProcImage((f.m_app + "\\new.exe\t0\t1\t0\t0\t0:0\t\v").c_str(),
                                        nullptr) == 0;
         },
         true},
        {"a program's registration removed",
         [&] { return rules->RemoveProcImage(program.c_str()) == 0; }, true},
        {"the lists loaded",
         [&]
         {
             // Load's outcome is not looked at; the row reports success itself, so only the
             // notification is tested.
             rules->Load();
             return true;
         },
         true},
        {"a signer added", [&] { return certs.Add("Signer") == TRUE; }, true},
        {"a signer refused (listed already)", [&] { return certs.Add("Signer") == TRUE; }, false},
        {"a signer removed", [&] { return certs.Remove("Signer") == TRUE; }, true},
        {"another checksum routine",
         [&]
         {
             // This replaces the manager's source of checksums, so rows that rely on the sums in
             // m_sums belong before it.
             rules->SetChecksumFunction(
                 [](const char*, DWORD* sum) -> DWORD
                 {
                     *sum = 0;
                     return 0;
                 });
             return true;
         },
         true},
    };
    for (const auto& c : cases)
    {
        // Taken afresh for each row, so the comparison sees this edit alone. Any rise counts, so
        // one edit may notify more than once.
        const int before = told;
        EXPECT_EQ(c.edit(), c.toldExpected) << c.what;
        EXPECT_EQ(told > before, c.toldExpected) << c.what;
    }
    // No observer: nothing is told, and the signer list's hook outlives nothing it calls.
    rules->SetChangeObserver({});
    const int before = told;
    EXPECT_TRUE(certs.Add("Other"));
    // The manager goes first, so the removal below runs on a signer list that was linked to it and
    // must not call back into the destroyed object.
    rules.reset();
    EXPECT_TRUE(certs.Remove("Other"));
    EXPECT_EQ(told, before);
}
