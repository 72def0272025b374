// The main window's roads into the registration: a paste and a drop onto the host tree, and
// the requests of other programs to register a process or put it into the Quarantine,
// against a real service whose monitor holds a real process.
#include "PromptAnswers.h"
#include "tests/console/frame/FrameFixture.h"

#include "console/panes/process/ProcessCommands.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Resources.h"

namespace
{
class TreeRegistrationTest : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_NO_FATAL_FAILURE(AddRule("Office", 0));
        ASSERT_NO_FATAL_FAILURE(AddRule("Quarantine", 1));
        ASSERT_NO_FATAL_FAILURE(OpenConnected());
    }

    bool Registered(const std::string& path) { return m_rules->FindProcImage(path) != FALSE; }

    void Copy(const std::string& text)
    {
        ASSERT_TRUE(OpenClipboard(0));
        EmptyClipboard();
        const std::string block = text + '\0';
        SetClipboardData(RegisterClipboardFormat(CF_PROCIMAGE_NAME),
                         std::vector<BYTE>(block.begin(), block.end()));
        CloseClipboard();
    }
};

TEST_F(TreeRegistrationTest, APasteOntoAllProgramFilesRegistersTheFiles)
{
    const std::string first = Program("first");
    const std::string second = Program("second");
    Copy(first + "\r\n" + second + "\r\n");
    CPromptAnswers person;
    person.Answer(IDOK);
    ASSERT_TRUE(Tree().PasteFiles(VIEW_PROGRAM_FILES, nullptr));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following 2 files will be inserted into the 'All Program Files' list:",
              person.Shown()[0].text);
    EXPECT_EQ((std::vector<std::string>{first, second}), person.Shown()[0].lines);
    EXPECT_TRUE(Registered(first));
    EXPECT_TRUE(Registered(second));
    EXPECT_NE(nullptr, m_doc->FindProgramFile(second));
    // The status bar is back at its idle text.
    EXPECT_EQ(LoadString(57345), m_frame->GetStatusText());
}

TEST_F(TreeRegistrationTest, AHeldProcessDroppedOntoARuleIsRegisteredIntoItAndRuns)
{
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(held.pid); }));
    std::string text;
    ASSERT_TRUE(m_doc->GetProcessText(held.pid, text));
    QTreeWidgetItem* office = Tree().FindItem(VIEW_ALLOW_RULE, nullptr);
    ASSERT_NE(nullptr, office);
    CDragSourceInfo source;
    source.viewId = VIEW_SUSPENDED;
    source.effects[0] = DROPEFFECT_COPY;
    source.effects[1] = DROPEFFECT_MOVE;
    CPromptAnswers person;
    person.Answer(IDOK);
    Tree().OnDragEnter(FALSE);
    EXPECT_EQ(DROPEFFECT_COPY, Tree().OnDrop(text + "\r\n", DROPEFFECT_COPY, office, &source));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following file will be inserted into the 'Office' rule:",
              person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{held.windowsPath}, person.Shown()[0].lines);
    EXPECT_EQ(std::vector<std::string>{"Office"}, HostRules(held.windowsPath));
    // A program that is no script host runs with any command line; the host lets it go.
    CProcessImage record("");
    ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(held.windowsPath), record));
    EXPECT_EQ(0u, record.GetCmdLineMask());
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(held.pid); }));
    EXPECT_TRUE(held.Echo('r', 10000)) << "the process runs";
    EXPECT_TRUE(m_boxes.Calls().empty());
}

// Requests of other programs for a held process: register it (asked first), or put it into
// the Quarantine (shown in the prompt first).
TEST_F(TreeRegistrationTest, QuickAdministrationRegistersAndQuarantines)
{
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(held.pid); }));
    {
        m_boxes.QueueAnswer(IDYES);
        CPromptAnswers none;
        EXPECT_EQ(0, SendMessage(m_frame->GetHwnd(), WM_QA_REGISTER, 0, held.pid));
        EXPECT_TRUE(Registered(held.windowsPath));
        EXPECT_TRUE(HostRules(held.windowsPath).empty());
        EXPECT_TRUE(none.Shown().empty());
    }

    CChild& suspect = StartCat("suspect");
    ASSERT_NO_FATAL_FAILURE(PushStart(suspect));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(suspect.pid); }));
    CPromptAnswers person;
    person.Answer(IDOK);
    EXPECT_EQ(0, SendMessage(m_frame->GetHwnd(), WM_QA_QUARANTINE, 0, suspect.pid));
    ASSERT_EQ(1u, person.Shown().size());
    EXPECT_EQ("The following file will be inserted into the 'Quarantine' rule:",
              person.Shown()[0].text);
    EXPECT_EQ(std::vector<std::string>{"Quarantine"}, HostRules(suspect.windowsPath));
}
} // namespace
