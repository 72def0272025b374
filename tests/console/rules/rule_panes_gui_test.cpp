// The rules list and the rule editor in the console's main window against the service's
// real RPC server and rule manager: the list's order and how it opens the tree's nodes,
// the General page sending only changes with its questions on type and scope, the tree's
// node following the scope, the Process Mask page, read-only and Quarantine editors, and
// refusals of the host shown to the user while the local rule stays as the host has it.
#include "../frame/FrameFixture.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/FrmRuleGen.h"
#include "console/panes/rules/FrmRuleMask.h"
#include "console/panes/rules/FrmRules.h"
#include "console/shell/QuillorvaneFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeView>
#include <QTreeWidget>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
class RulePanesTest : public CFrameFixture
{
  protected:
    void Open(BOOL readOnly = FALSE)
    {
        ASSERT_NO_FATAL_FAILURE(StartService());
        AddRule("Office", 0);
        AddRule("Games", 1);
        AddRule("Global", 0, 1);
        AddRule("Quarantine", 1);
        ASSERT_EQ(0u, m_rules->AddRule("Masked\t0\t0\t0\tFor two\talice,bob\t\t0\t1"));
        ASSERT_NO_FATAL_FAILURE(OpenConnected(readOnly));
    }

    CQuillorvaneFrame& Panes() { return *m_frame->GetPaneFrame(); }
    // The rule editor of the rule's node, shown.
    CFrmRule& Edit(const char* rule)
    {
        CRule* r = m_doc->FindRule(rule);
        EXPECT_NE(nullptr, r) << rule;
        const UINT kind = r && r->GetType() != RULE_TYPE_ALLOW ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE;
        EXPECT_TRUE(Tree().SelectItem(kind, rule));
        auto* editor = dynamic_cast<CFrmRule*>(Panes().GetActivePane());
        EXPECT_NE(nullptr, editor);
        return *editor;
    }
    HWND Page(CFrmRule& editor) { return editor.GetPage() ? editor.GetPage()->GetSafeHwnd() : 0; }
    template <class T> T* Control(CFrmRule& editor, int id)
    {
        return qobject_cast<T*>(GetWindowWidget(GetDlgItem(Page(editor), id)));
    }
    // The host's record text of a rule, as a client reads the list.
    std::string HostRule(const std::string& name)
    {
        LONG cursor[2] = {0, 0};
        std::string text;
        for (LONG r = m_doc->GetFirstListItem(LIST_RULES, cursor, text); r > 0;
             r = m_doc->GetNextListItem(LIST_RULES, cursor, text))
            if (text.rfind(name + "\t", 0) == 0)
                return text;
        return "";
    }
    CRule HostRecord(const std::string& name)
    {
        CRule rule("");
        EXPECT_TRUE(rule.FromString(HostRule(name))) << name;
        return rule;
    }
    // Leaving the pane: the tree selects another node (the frame saves the form first).
    bool Leave() { return Tree().SelectItem(VIEW_CURRENT) && Panes().GetViewId() == VIEW_CURRENT; }
    void PickType(CFrmRule& editor, int index)
    {
        QComboBox* type = Control<QComboBox>(editor, IDC_RULE_TYPE);
        type->setCurrentIndex(index);
        emit type->activated(index);
    }
    std::vector<std::string> BoxTexts()
    {
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }
    std::vector<std::string> Children(const char* rule)
    {
        CRule* r = m_doc->FindRule(rule);
        QTreeWidgetItem* node = Tree().FindItem(
            r->GetType() != RULE_TYPE_ALLOW ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE, rule);
        return node ? Labels(node) : std::vector<std::string>{"<no node>"};
    }
};

TEST_F(RulePanesTest, TheRulesListShowsTheNewestFirstThenTheSignersAndOpensTheirNodes)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
    auto* list = dynamic_cast<CFrmRules*>(Panes().GetActivePane());
    ASSERT_NE(nullptr, list);
    const CListCtrl& rows = list->GetListCtrl();
    std::vector<std::string> shown;
    for (int row = 0; row < rows.GetItemCount(); ++row)
        shown.push_back(rows.GetItemText(row, 0) + " " + rows.GetItemText(row, 1) + " " +
                        std::to_string(rows.GetItemData(row)));
    // The document's list from its last rule to its first, without the Quarantine.
    std::vector<std::string> expected;
    const auto& rules = m_doc->GetRules();
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
        if ((*it)->GetName() != "Quarantine")
            expected.push_back((*it)->GetName() + " " + (*it)->GetTypeName() + " " +
                               ((*it)->GetType() ? "9" : "8"));
    expected.push_back("Certificates Certificates 10");
    EXPECT_EQ(expected, shown);
    EXPECT_EQ(5u, shown.size());
    EXPECT_EQ("Name", rows.GetColumnText(0));
    EXPECT_EQ("Type", rows.GetColumnText(1));
    EXPECT_FALSE(rows.IsHeaderClickable());
    // The frame's list style: large images for the icon view, small ones otherwise.
    EXPECT_EQ(16, rows.GetImageSize());
    SendMessage(list->GetSafeHwnd(), WM_SET_LIST_STYLE, LVS_ICON, 0);
    EXPECT_EQ(32, rows.GetImageSize());
    SendMessage(list->GetSafeHwnd(), WM_SET_LIST_STYLE, LVS_SMALLICON, 0);
    EXPECT_EQ(16, rows.GetImageSize());

    // A double click opens the rule's node, Enter on the last row the signers'.
    int games = -1;
    for (int row = 0; row < rows.GetItemCount(); ++row)
        if (rows.GetItemText(row, 0) == "Games")
            games = row;
    ASSERT_GE(games, 0);
    RECT r{};
    ASSERT_TRUE(rows.GetItemRect(games, &r));
    QWidget* viewport = qobject_cast<QTreeView*>(list->GetWidget())->viewport();
    const QPointF at(r.left + 5, (r.top + r.bottom) / 2);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    EXPECT_EQ(UINT(VIEW_BLOCK_RULE), Panes().GetViewId());
    EXPECT_EQ("Games", Tree().GetSelectedRuleName());
    ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
    list = dynamic_cast<CFrmRules*>(Panes().GetActivePane());
    ASSERT_NE(nullptr, list);
    list->GetListCtrl().SetItemSelected(list->GetListCtrl().GetItemCount() - 1, TRUE);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list->GetWidget(), &enter);
    EXPECT_EQ(UINT(VIEW_CERTIFICATES), Panes().GetViewId());
}

TEST_F(RulePanesTest, TheGeneralPageSendsOnlyWhatChanged)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmRule& editor = Edit("Office");
    EXPECT_EQ(2, editor.GetTabCount());
    EXPECT_EQ("General", editor.GetTabText(0));
    EXPECT_EQ("Process Mask", editor.GetTabText(1));
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleGen*>(editor.GetPage()));
    EXPECT_EQ("Office", Control<QLineEdit>(editor, IDC_RULE_NAME)->text().toStdString());
    EXPECT_TRUE(Control<QLineEdit>(editor, IDC_RULE_NAME)->isReadOnly());
    EXPECT_EQ(0, Control<QComboBox>(editor, IDC_RULE_TYPE)->currentIndex());
    EXPECT_TRUE(Control<QRadioButton>(editor, IDC_RULE_LISTED_FILES)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->isChecked());
    for (int id : {IDC_RULE_NAME, IDC_RULE_TYPE, IDC_RULE_DESCRIPTION, IDC_RULE_ALL_FILES,
                   IDC_RULE_LISTED_FILES})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Page(editor), id))) << id;

    // Leaving without a change sends nothing.
    m_doc->SetModifiedFlag(FALSE);
    const std::string before = HostRule("Office");
    ASSERT_TRUE(Leave());
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_EQ(before, HostRule("Office"));

    // Only the description changed: the rule goes to the host with it.
    CFrmRule& again = Edit("Office");
    Control<QPlainTextEdit>(again, IDC_RULE_DESCRIPTION)->setPlainText("Word and friends");
    ASSERT_TRUE(Leave());
    EXPECT_TRUE(m_doc->IsModified());
    EXPECT_EQ("Word and friends", HostRecord("Office").GetDescription());
    EXPECT_EQ(RULE_TYPE_ALLOW, HostRecord("Office").GetType());
    EXPECT_FALSE(HostRecord("Office").GetAllProcesses());
    EXPECT_EQ("Word and friends", m_doc->FindRule("Office")->GetDescription());
    EXPECT_TRUE(m_boxes.Calls().empty());

    // A description with a line break cannot go into the rule's record: the user is told
    // and stays on the pane.
    CFrmRule& third = Edit("Office");
    Control<QPlainTextEdit>(third, IDC_RULE_DESCRIPTION)->setPlainText("two\nlines");
    EXPECT_FALSE(Leave());
    EXPECT_EQ(UINT(VIEW_ALLOW_RULE), Panes().GetViewId());
    EXPECT_EQ((std::vector<std::string>{"Description cannot contain tabs or line breaks."}),
              BoxTexts());
    EXPECT_EQ("Word and friends", HostRecord("Office").GetDescription());
    Control<QPlainTextEdit>(third, IDC_RULE_DESCRIPTION)->setPlainText("one line");
    ASSERT_TRUE(Leave());
    EXPECT_EQ("one line", HostRecord("Office").GetDescription());
}

TEST_F(RulePanesTest, ATypeChangeIsAskedForAndSentAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmRule& editor = Edit("Office");
    const std::string question =
        "You are about to change the basic type of this rule.\nAre you sure you want to "
        "continue?";
    // Cancel: "Allow" again, nothing sent.
    m_doc->SetModifiedFlag(FALSE);
    m_boxes.QueueAnswer(IDCANCEL);
    PickType(editor, 1);
    EXPECT_EQ((std::vector<std::string>{question}), BoxTexts());
    EXPECT_EQ(UINT(MB_OKCANCEL), m_boxes.Calls()[0].type);
    EXPECT_EQ(0, Control<QComboBox>(editor, IDC_RULE_TYPE)->currentIndex());
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_EQ(RULE_TYPE_ALLOW, HostRecord("Office").GetType());

    // OK: the host has a block rule that suspends; a description typed meanwhile stays in
    // its edit until the page saves.
    Control<QPlainTextEdit>(editor, IDC_RULE_DESCRIPTION)->setPlainText("typed");
    m_boxes.QueueAnswer(IDOK);
    PickType(editor, 1);
    EXPECT_EQ(RULE_TYPE_BLOCK, HostRecord("Office").GetType());
    EXPECT_EQ(RULE_ACTION_SUSPEND, HostRecord("Office").GetBlockAction());
    EXPECT_EQ("", HostRecord("Office").GetDescription());
    EXPECT_EQ(RULE_TYPE_BLOCK, m_doc->FindRule("Office")->GetType());
    EXPECT_EQ(1, Control<QComboBox>(editor, IDC_RULE_TYPE)->currentIndex());
    EXPECT_EQ("typed",
              Control<QPlainTextEdit>(editor, IDC_RULE_DESCRIPTION)->toPlainText().toStdString());
    ASSERT_TRUE(Leave());
    EXPECT_EQ("typed", HostRecord("Office").GetDescription());
    EXPECT_EQ(RULE_TYPE_BLOCK, HostRecord("Office").GetType());
}

TEST_F(RulePanesTest, AScopeChangeIsAskedForEachClickAndTheTreeNodeFollows)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmRule& editor = Edit("Office");
    EXPECT_EQ((std::vector<std::string>{"Program Files"}), Children("Office"));
    const std::string toAll =
        "The rule 'Office' is currently configured to be applicable for the selected processes "
        "only.\nContinuing will change this rule to be applicable for all processes.\n\nAre you "
        "sure you want to continue?";
    const std::string toListed =
        "The rule 'Office' is currently configured to be applicable for all processes.\n"
        "Continuing will change this rule to be applicable for the selected processes only.\n\n"
        "Are you sure you want to continue?";
    // Cancel: the rule's own list stays chosen, nothing sent.
    m_boxes.QueueAnswer(IDCANCEL);
    Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->click();
    EXPECT_EQ((std::vector<std::string>{toAll}), BoxTexts());
    EXPECT_EQ(UINT(MB_OKCANCEL | MB_ICONQUESTION), m_boxes.Calls()[0].type);
    EXPECT_TRUE(Control<QRadioButton>(editor, IDC_RULE_LISTED_FILES)->isChecked());
    EXPECT_FALSE(HostRecord("Office").GetAllProcesses());
    // OK: all processes on the host, the node loses its Program Files.
    m_boxes.QueueAnswer(IDOK);
    Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->click();
    EXPECT_TRUE(HostRecord("Office").GetAllProcesses());
    EXPECT_TRUE(m_doc->FindRule("Office")->GetAllProcesses());
    EXPECT_TRUE(Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->isChecked());
    EXPECT_TRUE(Children("Office").empty());
    // The button that is on asks again; cancelling keeps it on.
    m_boxes.Clear();
    m_boxes.QueueAnswer(IDCANCEL);
    Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->click();
    EXPECT_EQ(1u, m_boxes.Calls().size());
    EXPECT_TRUE(Control<QRadioButton>(editor, IDC_RULE_ALL_FILES)->isChecked());
    // Back to its own list.
    m_boxes.QueueAnswer(IDOK);
    Control<QRadioButton>(editor, IDC_RULE_LISTED_FILES)->click();
    EXPECT_EQ(toListed, BoxTexts().back());
    EXPECT_FALSE(HostRecord("Office").GetAllProcesses());
    EXPECT_EQ((std::vector<std::string>{"Program Files"}), Children("Office"));
    // Nothing left to save.
    m_doc->SetModifiedFlag(FALSE);
    ASSERT_TRUE(Leave());
    EXPECT_FALSE(m_doc->IsModified());
}

TEST_F(RulePanesTest, RefusalsOfTheHostAreShownAndTheLocalRuleStays)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmRule& editor = Edit("Games");
    // Another console removed the rule on the host.
    ASSERT_EQ(0u, m_rules->RemoveRule("Games"));
    m_boxes.QueueAnswer(IDOK);
    PickType(editor, 0);
    ASSERT_EQ(2u, m_boxes.Calls().size());
    const std::string refusal = BoxTexts()[1];
    EXPECT_EQ(0u, refusal.rfind("The host refused to change the rule 'Games'.\nError code: ", 0))
        << refusal;
    EXPECT_NE(refusal.npos, refusal.find(std::to_string(m_doc->GetLastErrorCode())));
    EXPECT_NE(0u, m_doc->GetLastErrorCode());
    EXPECT_EQ(RULE_TYPE_BLOCK, m_doc->FindRule("Games")->GetType());
    EXPECT_EQ(1, Control<QComboBox>(editor, IDC_RULE_TYPE)->currentIndex());
    // A saved description the host refuses: shown, the local rule unchanged, the user not
    // held on the pane.
    m_boxes.Clear();
    Control<QPlainTextEdit>(editor, IDC_RULE_DESCRIPTION)->setPlainText("lost");
    ASSERT_TRUE(Leave());
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ(0u, BoxTexts()[0].rfind("The host refused to change the rule 'Games'.", 0));
    EXPECT_EQ(UINT(MB_OK | MB_ICONEXCLAMATION), m_boxes.Calls()[0].type);
    EXPECT_EQ("", m_doc->FindRule("Games")->GetDescription());
}

TEST_F(RulePanesTest, TheProcessMaskPageShowsTheUsersAndSwitchesTheMaskOff)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CFrmRule& editor = Edit("Masked");
    ASSERT_TRUE(editor.SelectTab(1));
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleMask*>(editor.GetPage()));
    auto* any = Control<QRadioButton>(editor, IDC_RULE_ANY_USER);
    auto* listed = Control<QRadioButton>(editor, IDC_RULE_LISTED_USERS);
    auto* users = Control<QListWidget>(editor, IDC_RULE_USERS);
    EXPECT_EQ("Apply this rule to processes run by ANY users", any->text().toStdString());
    EXPECT_EQ("Apply this rule to processes run by the following users:",
              listed->text().toStdString());
    EXPECT_TRUE(listed->isChecked());
    EXPECT_FALSE(listed->isEnabled());
    EXPECT_TRUE(any->isEnabled());
    ASSERT_EQ(2, users->count());
    EXPECT_EQ("alice", users->item(0)->text().toStdString());
    EXPECT_EQ("bob", users->item(1)->text().toStdString());
    EXPECT_TRUE(users->isEnabled());

    // ANY users: the list goes grey; the tab change saves the mask off on the host.
    any->click();
    EXPECT_FALSE(users->isEnabled());
    EXPECT_TRUE(HostRecord("Masked").GetUserMask());
    ASSERT_TRUE(editor.SelectTab(0));
    EXPECT_FALSE(HostRecord("Masked").GetUserMask());
    EXPECT_FALSE(m_doc->FindRule("Masked")->GetUserMask());
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), HostRecord("Masked").GetUsers());

    // The tab chosen stays with the editor from rule to rule.
    ASSERT_TRUE(editor.SelectTab(1));
    CFrmRule& other = Edit("Office");
    EXPECT_EQ(&editor, &other);
    EXPECT_EQ(1, other.GetTabIndex());
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleMask*>(other.GetPage()));
    EXPECT_TRUE(Control<QRadioButton>(other, IDC_RULE_ANY_USER)->isChecked());
    EXPECT_FALSE(Control<QListWidget>(other, IDC_RULE_USERS)->isEnabled());
    // Leaving with nothing changed sends nothing.
    m_doc->SetModifiedFlag(FALSE);
    ASSERT_TRUE(Leave());
    EXPECT_FALSE(m_doc->IsModified());
}

TEST_F(RulePanesTest, AReadOnlySessionShowsBothTabsWithEveryControlDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Open(TRUE));
    ASSERT_FALSE(m_doc->IsWritable());
    CFrmRule& editor = Edit("Masked");
    EXPECT_EQ(2, editor.GetTabCount());
    for (int id : {IDC_RULE_NAME, IDC_RULE_TYPE, IDC_RULE_DESCRIPTION, IDC_RULE_ALL_FILES,
                   IDC_RULE_LISTED_FILES})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Page(editor), id))) << id;
    EXPECT_EQ("For two",
              Control<QPlainTextEdit>(editor, IDC_RULE_DESCRIPTION)->toPlainText().toStdString());
    ASSERT_TRUE(editor.SelectTab(1));
    for (int id : {IDC_RULE_ANY_USER, IDC_RULE_LISTED_USERS, IDC_RULE_USERS})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Page(editor), id))) << id;
    EXPECT_TRUE(Control<QRadioButton>(editor, IDC_RULE_LISTED_USERS)->isChecked());
    ASSERT_TRUE(Leave());
    EXPECT_TRUE(m_boxes.Calls().empty());
}

TEST_F(RulePanesTest, ARuleNamedLikeTheQuarantineOpensWithOnlyItsGeneralTabDisabled)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Office", 0);
    AddRule("QUARANTINE", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    // The tree shows it as an ordinary rule.
    ASSERT_NE(nullptr, Tree().FindItem(VIEW_BLOCK_RULE, "QUARANTINE"));
    CFrmRule& editor = Edit("QUARANTINE");
    EXPECT_EQ(1, editor.GetTabCount());
    EXPECT_EQ("QUARANTINE", Control<QLineEdit>(editor, IDC_RULE_NAME)->text().toStdString());
    for (int id : {IDC_RULE_NAME, IDC_RULE_TYPE, IDC_RULE_DESCRIPTION, IDC_RULE_ALL_FILES,
                   IDC_RULE_LISTED_FILES})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Page(editor), id))) << id;
    // An ordinary rule has both tabs again, the General one chosen.
    CFrmRule& office = Edit("Office");
    EXPECT_EQ(2, office.GetTabCount());
    EXPECT_EQ(0, office.GetTabIndex());
}
} // namespace
