// A dialog that goes while one of its controls has the focus: the focus moves as its
// controls are deleted, and nothing of the dialog may still react to that. The dialog that
// stays keeps moving its default button with the focus.
#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{
constexpr int IDC_NAME = 100;
constexpr int IDC_OTHER = 101;

CDialogTemplate FocusTemplate()
{
    CDialogTemplate t;
    t.caption = "Focus";
    t.controls = {{IDOK, EControlKind::DefPushButton, "OK", 10, 60, 80, 26},
                  {IDC_OTHER, EControlKind::PushButton, "Other", 100, 60, 80, 26},
                  {IDC_NAME, EControlKind::Edit, "", 10, 10, 170, 24}};
    return t;
}

class DialogFocusTest : public ::testing::Test
{
  protected:
    void SetUp() override { EnsureTestGuiThread(); }

    static HWND Open()
    {
        const HWND dialog = CreateDialogIndirectHandler(
            FocusTemplate(), 0, [](CWindowMessage&) -> LRESULT { return 0; }, 0);
        EXPECT_NE(dialog, 0u);
        if (QWidget* w = GetWindowWidget(dialog))
        {
            w->activateWindow();
            PumpUntil([w] { return QApplication::activeWindow() == w; });
        }
        return dialog;
    }

    // Gives the control the focus and waits until the application says it has it.
    static bool Focus(HWND dialog, int id)
    {
        const HWND control = GetDlgItem(dialog, id);
        QWidget* widget = GetWindowWidget(control);
        if (!widget)
            return false;
        SetFocus(control);
        return PumpUntil([widget] { return QApplication::focusWidget() == widget; });
    }

    static bool IsDefault(HWND dialog, int id)
    {
        return (GetWindowStyle(GetDlgItem(dialog, id)) & BS_DEFPUSHBUTTON) != 0;
    }

    CTempMachine m_machine;
};

TEST_F(DialogFocusTest, ADialogDestroyedWithTheFocusInItLeavesTheOthersWorking)
{
    const struct
    {
        const char* name;
        int focused;
        bool endDialog; // EndDialog on a modeless dialog destroys it
    } cases[] = {
        {"a push button, destroyed", IDC_OTHER, false},
        {"the edit, destroyed", IDC_NAME, false},
        {"a push button, ended", IDC_OTHER, true},
    };
    const HWND stays = Open();
    ASSERT_NE(stays, 0u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HWND goes = Open();
        ASSERT_NE(goes, 0u);
        ASSERT_TRUE(Focus(goes, c.focused));
        if (c.endDialog)
            ASSERT_TRUE(EndDialog(goes, IDCANCEL));
        else
            ASSERT_TRUE(DestroyWindow(goes));
        EXPECT_TRUE(PumpUntil([goes] { return !IsWindow(goes); }));
    }
    // The dialog that stayed still moves its default button with the focus.
    GetWindowWidget(stays)->activateWindow();
    ASSERT_TRUE(Focus(stays, IDC_OTHER));
    EXPECT_TRUE(IsDefault(stays, IDC_OTHER));
    EXPECT_FALSE(IsDefault(stays, IDOK));
    ASSERT_TRUE(Focus(stays, IDC_NAME));
    EXPECT_TRUE(IsDefault(stays, IDOK));
    EXPECT_FALSE(IsDefault(stays, IDC_OTHER));
    EXPECT_TRUE(DestroyWindow(stays));
}
} // namespace
