// The rule editor in the console's main window as a person sees it on a real display,
// connected to a real service: the General page of a rule with its name, description, type
// and scope, and the Process Mask page with the rule's users. The pictures are left in the
// build's screenshots.
#include "../../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/FrmRuleGen.h"
#include "console/panes/rules/FrmRuleMask.h"
#include "console/panes/rules/RulePage.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace
{
class RulePagesScreenTest : public CFrameScreenFixture
{
  protected:
    CFrmRule* Editor() const { return ActivePane<CFrmRule>(); }
    QWidget* Item(int id) const
    {
        return GetWindowWidget(GetDlgItem(Editor()->GetPage()->GetSafeHwnd(), id));
    }
    int Ink(const QImage& screen, QWidget* widget) const
    {
        const QColor ink = widget->palette().color(
            widget->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        return CountNear(screen, Place(widget), ink, 80);
    }
};

TEST_F(RulePagesScreenTest, TheGeneralAndProcessMaskPagesOfARule)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_EQ(0u,
              m_rules->AddRule(
                  "Office\t1\t1\t0\tThe office programs of the staff\talice,bob,carol\t\t0\t1"));
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    QMainWindow* window = m_frame->GetWidget();
    window->resize(900, 600);
    ASSERT_TRUE(Tree().SelectItem(VIEW_BLOCK_RULE, "Office"));
    ASSERT_NE(nullptr, Editor());
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleGen*>(Editor()->GetPage()));

    QWidget* description = Item(IDC_RULE_DESCRIPTION);
    QWidget* name = Item(IDC_RULE_NAME);
    auto* type = qobject_cast<QComboBox*>(Item(IDC_RULE_TYPE));
    auto* listed = qobject_cast<QRadioButton*>(Item(IDC_RULE_LISTED_FILES));
    EXPECT_EQ("Block", type->currentText().toStdString());
    EXPECT_TRUE(listed->isChecked());
    // The page lies inside the pane, below the tabs, every control within it.
    const QRect page = Place(GetWindowWidget(Editor()->GetPage()->GetSafeHwnd()));
    const QRect tabs = Place(GetWindowWidget(Editor()->GetTabControl()));
    EXPECT_GT(page.top(), tabs.top() + 10);
    for (QWidget* control :
         {name, description, static_cast<QWidget*>(type), static_cast<QWidget*>(listed)})
        EXPECT_TRUE(page.contains(Place(control))) << control->metaObject()->className();
    QImage screen = WaitForScreen(window, [&](const QImage& picture)
                                  { return Ink(picture, description) > 100; });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("rule_general_page.png"))));
    // The name, the description and the type are written in their controls.
    EXPECT_GT(Ink(screen, name), 40);
    EXPECT_GT(Ink(screen, description), 100);
    EXPECT_GT(Ink(screen, type), 20);
    EXPECT_GT(Ink(screen, listed), 100);

    // The Process Mask page: the second choice on, the users listed.
    ASSERT_TRUE(Editor()->SelectTab(1));
    ASSERT_NE(nullptr, dynamic_cast<CFrmRuleMask*>(Editor()->GetPage()));
    auto* users = qobject_cast<QListWidget*>(Item(IDC_RULE_USERS));
    auto* any = qobject_cast<QRadioButton*>(Item(IDC_RULE_ANY_USER));
    ASSERT_EQ(3, users->count());
    EXPECT_FALSE(any->isChecked());
    screen =
        WaitForScreen(window, [&](const QImage& picture) { return Ink(picture, users) > 150; });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("rule_mask_page.png"))));
    EXPECT_GT(Ink(screen, users), 150);
    // Only the page of the chosen tab shows: the General page went out of sight.
    int shown = 0;
    for (QWidget* child : GetWindowWidget(Editor()->GetTabControl())->findChildren<QWidget*>())
        shown += child->isVisible() && GetWindowHandle(child) && child != users &&
                 GetWindowText(GetWindowHandle(child)) != "" && child->isWindowType();
    EXPECT_EQ(nullptr, GetWindowWidget(
                           GetDlgItem(Editor()->GetPage()->GetSafeHwnd(), IDC_RULE_DESCRIPTION)));
    for (QWidget* child : GetWindowWidget(Editor()->GetTabControl())->findChildren<QWidget*>())
    {
        if (qobject_cast<QPlainTextEdit*>(child))
        {
            EXPECT_FALSE(child->isVisible()) << "a description edit still shows";
        }
    }
    (void)shown;
    EXPECT_GT(Ink(screen, any), 100);
    // Three lines of names, one below the other.
    const QRect first = users->visualItemRect(users->item(0));
    const QRect third = users->visualItemRect(users->item(2));
    EXPECT_GT(third.top(), first.bottom());
    const QRect thirdPlace(users->viewport()->mapTo(window, third.topLeft()), third.size());
    EXPECT_GT(CountNear(screen, thirdPlace, users->palette().color(QPalette::Text), 80), 20);
}
} // namespace
