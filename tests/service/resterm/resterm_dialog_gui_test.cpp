// The blocked-process dialog as the desktop user meets it: what it says for each reason,
// which controls it offers, where it appears, and what each button, link and key does.
#include "ResTermFixture.h"

#include "collections/LogLines.h"

namespace
{
const std::string CAT = "C:\\Apps\\Tools\\cat.exe";

class ResTermDialogTest : public CResTermTest
{
  protected:
    std::string Dump()
    {
        std::string all = "window " + std::to_string(m_dlg->GetWindow()) + " shows " +
                          std::to_string(ShownPid()) + " queue " +
                          std::to_string(m_dlg->GetQueuedPids().size()) + "\n";
        for (const auto& l : m_log.Lines())
            all += l + "\n";
        return all;
    }
    CLogLines m_log;
};

TEST_F(ResTermDialogTest, EachReasonHasItsLineLinkAndControls)
{
    Start();
    const struct
    {
        const char* blockedBy;
        const char* line;
        const char* action;
        bool insertKey;
    } cases[] = {
        {"", "Not registered.", "Insert this process into a rule", true},
        {"/Notfound", "Not registered", "Insert this process into a rule", true},
        {"/CmdLine", "Unrecognized command line", "Insert this command line in the list", true},
        {"/Checksum", "Has been modified", "Update rule to reflect the change", false},
        {"Office", "Blocked by rule 'Office'", "", false},
        {"/Other", "???", "", false},
    };
    DWORD pid = 5000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blockedBy);
        const CProcess p = Blocked(++pid, CAT, c.blockedBy, "cat -n");
        ASSERT_NE(Show(p), 0u) << Dump();
        EXPECT_EQ(Text(IDC_RT_REASON), c.line);
        EXPECT_EQ(Text(IDC_RT_INSERT_RULE), c.action);
        EXPECT_EQ(Visible(IDC_RT_INSERT_KEY), c.insertKey);
        EXPECT_EQ(Text(IDC_RT_REASON_LABEL), "Reason:");
        EXPECT_EQ(GetWindowText(m_dlg->GetWindow()), "Quillorvane");
        for (int id : {IDC_RT_RESUME, IDC_RT_TERMINATE, IDC_RT_HELP, IDC_RT_QUARANTINE,
                       IDC_RT_RESUME_RECURSIVE, IDC_RT_TASK_LIST, IDC_RT_CLOSE})
        {
            EXPECT_TRUE(Visible(id)) << id;
            EXPECT_TRUE(Enabled(id)) << id;
        }
        EXPECT_EQ(Text(IDC_RT_RESUME), "&Resume");
        EXPECT_EQ(Text(IDC_RT_TERMINATE), "&Terminate");
        EXPECT_EQ(Text(IDC_RT_QUARANTINE), "Put this process in the Quarantine");
        EXPECT_EQ(Text(IDC_RT_RESUME_RECURSIVE), "Resume installation/upgrade (recursive)");
        EXPECT_EQ(Text(IDC_RT_TASK_LIST), ProductValue::TaskListUrl.Get());
        EXPECT_EQ(InfoText(), "Process ID:\t" + std::to_string(pid) + "\nName:\tcat.exe\nPath:\t" +
                                  CAT + "\nCommand line:\tcat -n\n");
        Click(IDC_RT_CLOSE);
        ASSERT_TRUE(WaitClosed());
    }
    EXPECT_TRUE(m_processes.Resumed().empty());
    EXPECT_TRUE(m_processes.Terminated().empty());
    EXPECT_TRUE(m_launcher.UserCalls().empty());
}
} // namespace
