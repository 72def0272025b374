// Processes on the registration road, held by a real monitor: one blocked for its command
// line is let run with it, a resumed one can go into an allow rule on the way, and entries
// that are no processes are left out.
#include "RegistrationFixture.h"

#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/PromptResumeDlg.h"
#include "console/registration/SuspendResumeProcesses.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/ViewIds.h"

namespace
{
class ProcessRoadTest : public CRegistrationFixture
{
  protected:
    // A started copy of cat, held by the host; its record text as the host has it.
    std::string Held(CChild*& child, const std::string& name)
    {
        child = &StartCat(name);
        EXPECT_NO_FATAL_FAILURE(PushStart(*child));
        const DWORD pid = child->pid;
        EXPECT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(pid); }));
        std::string text;
        EXPECT_TRUE(m_doc->GetProcessText(pid, text));
        return text;
    }
};

// A registered program that may start only with listed command lines and never without
// one: the process held for its (empty) command line may start without one from now on, and
// the checksum stays as the host had it.
TEST_F(ProcessRoadTest, AProcessBlockedForItsCommandLineRunsWithIt)
{
    const std::string path = Registered("listed", "Office", 3);
    DWORD stored = 0;
    ASSERT_TRUE(m_rules->FindProcImage(path, &stored));
    ASSERT_NO_FATAL_FAILURE(Connect());
    CChild* child = nullptr;
    const std::string text = Held(child, "listed");
    CProcess held(INVALID_PID, "");
    ASSERT_TRUE(held.FromString(text));
    ASSERT_EQ(REASON_CMDLINE, held.GetBlockedBy());
    ASSERT_TRUE(held.GetCommandLine().empty());
    std::vector<std::string> entries{text};
    CPromptAnswers nobody;
    EXPECT_EQ(1u, RegisterProgramFiles(*m_doc, m_host, entries, FALSE, nullptr));
    EXPECT_EQ(1u, HostImage(path).GetCmdLineMask()) << "an empty command line may pass";
    EXPECT_TRUE(HostCommandLines(path).empty());
    DWORD now = 0;
    ASSERT_TRUE(m_rules->FindProcImage(path, &now));
    EXPECT_EQ(stored, now);
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(child->pid); }));
    EXPECT_TRUE(child->Echo('c', 10000)) << "the process runs";
    EXPECT_TRUE(nobody.Shown().empty()) << "no list: the process was handled";
}

// Resume with the box ticked: the rule is chosen in the insert-into prompt; a choice that is
// no allow rule is told and the processes are resumed all the same.
TEST_F(ProcessRoadTest, AResumedProcessCanGoIntoAnAllowRule)
{
    struct CCase
    {
        const char* name;
        const char* choice;
        std::vector<std::string> rules;
        bool told;
    };
    const CCase cases[] = {
        {"all files", "<All Program Files> list only", {}, true},
        {"a block rule", "Barred", {}, true},
        {"an allow rule", "Office", {"Office"}, false},
    };
    int n = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CChild* child = nullptr;
        const std::string text = Held(child, "resumed" + std::to_string(n++));
        m_boxes.Clear();
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Tick(IDC_RESUME_INSERT))
            .Answer(IDOK, CPromptAnswers::Choose(c.choice));
        EXPECT_TRUE(
            InsertIntoTarget(*m_doc, m_host, {text}, VIEW_CURRENT, nullptr, TRUE, TRUE, TRUE));
        ASSERT_EQ(2u, person.Shown().size());
        EXPECT_EQ("Resume", person.Shown()[0].caption);
        EXPECT_EQ(std::vector<std::string>{child->windowsPath}, person.Shown()[0].lines);
        // All Program Files, the Quarantine, then the rules from the last to the first.
        std::vector<std::string> lines{"<All Program Files> list only", "<Quarantine>"};
        for (auto r = m_doc->GetRules().rbegin(); r != m_doc->GetRules().rend(); ++r)
            if ((*r)->GetName() != "Quarantine")
                lines.push_back((*r)->GetName());
        EXPECT_EQ(lines, person.Shown()[1].lines);
        EXPECT_EQ(5u, lines.size());
        EXPECT_EQ(c.told, m_boxes.Calls().size() == 1);
        if (c.told)
        {
            EXPECT_EQ("You did not select an allow rule!", m_boxes.Calls()[0].text);
        }
        EXPECT_EQ(c.rules, HostRules(child->windowsPath));
        ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(child->pid); }));
        EXPECT_TRUE(child->Echo('r', 10000));
    }
    // The allow rule chosen is remembered for the host.
    EXPECT_EQ("Office", m_host.GetInsertIntoRule(*m_doc));
}

TEST_F(ProcessRoadTest, CancelInTheInsertIntoPromptResumesNothing)
{
    CChild* child = nullptr;
    const std::string text = Held(child, "kept");
    CPromptAnswers person;
    person.Answer(IDOK, CPromptAnswers::Tick(IDC_RESUME_INSERT)).Answer(IDCANCEL);
    EXPECT_FALSE(SuspendResumeProcesses(*m_doc, m_host, {text}, FALSE));
    EXPECT_TRUE(m_doc->IsSuspendedProcess(child->pid));
    EXPECT_GT(GetProcessHoldCount(child->handle), 0);
}

TEST_F(ProcessRoadTest, SuspendAsksInTheFilesPromptAndDropsWhatIsNoProcess)
{
    CChild* child = nullptr;
    const std::string text = Held(child, "runner");
    CPromptAnswers person;
    person.Answer(IDOK);
    ASSERT_TRUE(SuspendResumeProcesses(*m_doc, m_host, {text}, FALSE));
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(child->pid); }));
    std::string running;
    ASSERT_TRUE(m_doc->GetProcessText(child->pid, running));
    person.Clear();
    person.Answer(IDOK);
    EXPECT_TRUE(SuspendResumeProcesses(*m_doc, m_host, {"C:\\not\\a.process", running}, TRUE));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("Suspend processes", person.Shown()[0].caption);
    EXPECT_EQ("Are you sure you want to suspend the following processes?", person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{child->windowsPath}, person.Shown()[0].lines);
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(child->pid); }));
    // Nothing left: told, nothing asked.
    EXPECT_FALSE(SuspendResumeProcesses(*m_doc, m_host, {"C:\\not\\a.process"}, TRUE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("No processes to suspend.", m_boxes.Calls()[0].text);
}
} // namespace
