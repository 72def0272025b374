// The rule editor hands the window's commands to its current page first: the Edit commands
// work on the page's focused field, and what they changed goes to the host when the pane is
// left.
#include "CommandsFixture.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/FrmRuleGen.h"
#include "console/panes/rules/FrmRuleMask.h"
#include "console/shell/CommandIds.h"
#include "console/shell/LeftView.h"
#include "platform/ui/Clipboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace
{
class RuleCommandsTest : public CCommandsFixture
{
  protected:
    void SetUp() override
    {
        CCommandsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_EQ(0u, m_rules->AddRule("Office\t0\t0\t0\tWord processors\t\t\t0\t0"));
        ASSERT_NO_FATAL_FAILURE(OpenConnected());
        ASSERT_TRUE(Tree().SelectItem(VIEW_ALLOW_RULE, "Office"));
        m_editor = dynamic_cast<CFrmRule*>(Active());
        ASSERT_NE(nullptr, m_editor);
        m_frame->GetWidget()->activateWindow();
    }
    template <class T> T* PageControl(int id)
    {
        return qobject_cast<T*>(
            GetWindowWidget(GetDlgItem(m_editor->GetPage()->GetSafeHwnd(), id)));
    }
    bool Focus(QWidget* widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        return Until([&] { return QApplication::focusWidget() == widget; });
    }
    static void PutText(const std::string& text)
    {
        ASSERT_TRUE(OpenClipboard(0));
        EmptyClipboard();
        SetClipboardData(CF_TEXT, std::vector<BYTE>(text.begin(), text.end() + 1));
        CloseClipboard();
    }
    static std::string ClipboardText()
    {
        std::vector<BYTE> data;
        EXPECT_TRUE(OpenClipboard(0));
        GetClipboardData(CF_TEXT, &data);
        CloseClipboard();
        std::string text(data.begin(), data.end());
        return text.substr(0, text.find('\0'));
    }
    std::string HostDescription()
    {
        CRule rule("");
        LONG cursor[2] = {0, 0};
        std::string text;
        for (LONG r = m_doc->GetFirstListItem(LIST_RULES, cursor, text); r > 0;
             r = m_doc->GetNextListItem(LIST_RULES, cursor, text))
            if (text.rfind("Office\t", 0) == 0 && rule.FromString(text))
                return rule.GetDescription();
        return "<none>";
    }

    CFrmRule* m_editor = nullptr;
};

TEST_F(RuleCommandsTest, TheEditCommandsReachTheFocusedFieldOfTheGeneralPage)
{
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleGen*>(m_editor->GetPage()));
    auto* description = PageControl<QPlainTextEdit>(IDC_RULE_DESCRIPTION);
    auto* name = PageControl<QLineEdit>(IDC_RULE_NAME);
    ASSERT_NE(nullptr, description);
    ASSERT_NE(nullptr, name);
    PutText("Spreadsheets");

    // The read-only name: it can be copied from, not pasted into.
    ASSERT_TRUE(Focus(name));
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_EDIT_COPY)) << "nothing selected yet";
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_SELECT_ALL));
    EXPECT_EQ("Office", name->selectedText().toStdString());
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_EDIT_PASTE));
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_EDIT_CUT));
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_COPY));
    EXPECT_EQ("Office", ClipboardText());

    // The description: select all, cut, paste back twice, undo once.
    ASSERT_TRUE(Focus(description));
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_SELECT_ALL));
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_CUT));
    EXPECT_EQ("", description->toPlainText().toStdString());
    EXPECT_EQ("Word processors", ClipboardText());
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_PASTE));
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_PASTE));
    EXPECT_EQ("Word processorsWord processors", description->toPlainText().toStdString());
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_UNDO));
    EXPECT_EQ("Word processors", description->toPlainText().toStdString());
    // Delete takes the character after the cursor.
    QTextCursor start = description->textCursor();
    start.setPosition(0);
    description->setTextCursor(start);
    ASSERT_NO_FATAL_FAILURE(Choose(ID_EDIT_DELETE));
    EXPECT_EQ("ord processors", description->toPlainText().toStdString());
    EXPECT_EQ("Word processors", HostDescription()) << "sent only when the pane is left";

    // Leaving the pane sends what the commands made of it.
    ASSERT_TRUE(Tree().SelectItem(VIEW_CURRENT));
    EXPECT_EQ("ord processors", HostDescription());
    EXPECT_EQ("ord processors", m_doc->FindRule("Office")->GetDescription());
}

TEST_F(RuleCommandsTest, APageWithoutTheFocusedFieldLeavesTheCommandToOthers)
{
    // The focus elsewhere: the page does not take the Edit commands.
    ASSERT_TRUE(Focus(Tree().GetTree()));
    BOOL enabled = FALSE;
    EXPECT_FALSE(m_editor->OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_FALSE(m_editor->OnCommand(ID_EDIT_SELECT_ALL));

    // The Process Mask page has no edit field: its list with the focus takes nothing either.
    ASSERT_TRUE(m_editor->SelectTab(1));
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleMask*>(m_editor->GetPage()));
    auto* users = PageControl<QListWidget>(IDC_RULE_USERS);
    ASSERT_NE(nullptr, users);
    users->setEnabled(true);
    ASSERT_TRUE(Focus(users));
    EXPECT_FALSE(m_editor->OnUpdateCommand(ID_EDIT_PASTE, &enabled));
    EXPECT_FALSE(m_editor->OnCommand(ID_EDIT_PASTE));

    // Back on General, the page's field gets them again, and a command it does not know is
    // not its own.
    ASSERT_TRUE(m_editor->SelectTab(0));
    auto* description = PageControl<QPlainTextEdit>(IDC_RULE_DESCRIPTION);
    ASSERT_TRUE(Focus(description));
    EXPECT_TRUE(m_editor->OnUpdateCommand(ID_EDIT_SELECT_ALL, &enabled));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(m_editor->OnUpdateCommand(ID_REFRESH_LIST, &enabled));
}
} // namespace
