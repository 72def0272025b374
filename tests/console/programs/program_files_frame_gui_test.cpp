// The program-file pane in the console's main window against a real service: the tree's
// nodes give the one pane its filter (All Program Files, a rule's Program Files, the
// Quarantine), and the tree's counts follow a deletion.
#include "../frame/FrameFixture.h"
#include "../registration/PromptAnswers.h"

#include "console/panes/programs/FrmExecutables.h"
#include "console/shell/CommandIds.h"

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
class ProgramFilesFrameTest : public CFrameFixture
{
  protected:
    CFrmExecutables* Pane() const
    {
        return dynamic_cast<CFrmExecutables*>(m_frame->GetPaneFrame()->GetActivePane());
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < Pane()->GetListCtrl().GetItemCount(); ++row)
            names.push_back(Pane()->GetListCtrl().GetItemText(row, 0));
        return names;
    }
};

TEST_F(ProgramFilesFrameTest, TheTreesNodesGiveTheOnePaneItsFilter)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Editors", 0);
    AddRule("Tools", 0);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Editors"));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("tool", "Tools"));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("suspect", "Quarantine"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());

    ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
    CFrmExecutables* pane = Pane();
    ASSERT_NE(nullptr, pane);
    EXPECT_EQ(nullptr, pane->GetFilterRule());
    EXPECT_EQ((std::vector<std::string>{"editor.exe", "suspect.exe", "tool.exe"}), Names());

    Tree().GetTree()->setCurrentItem(Tree().FindProgramFilesItem("Tools"));
    ASSERT_EQ(pane, Pane());
    EXPECT_EQ(m_doc->FindRule("Tools"), pane->GetFilterRule());
    EXPECT_EQ((std::vector<std::string>{"tool.exe"}), Names());
    EXPECT_EQ(4, pane->GetListCtrl().GetColumnCount());

    Tree().GetTree()->setCurrentItem(Tree().FindQuarantineItem());
    ASSERT_EQ(pane, Pane());
    EXPECT_TRUE(pane->IsQuarantineView());
    EXPECT_EQ((std::vector<std::string>{"suspect.exe"}), Names());
    EXPECT_EQ(3, pane->GetListCtrl().GetColumnCount());

    // Deleting from the Quarantine: the file leaves the host and the tree's count follows.
    pane->GetListCtrl().SetItemSelected(0, TRUE);
    {
        CPromptAnswers person;
        person.Answer(IDOK);
        ASSERT_TRUE(pane->OnCommand(ID_EDIT_DELETE));
    }
    ASSERT_TRUE(Until([&] { return Pane()->GetListCtrl().GetItemCount() == 0; }));
    EXPECT_FALSE(m_rules->FindProcImage(Program("suspect")));
    EXPECT_EQ("All Program Files (2)", Label(Tree().FindProgramFilesItem(nullptr)));
}
} // namespace
