// The wizards as a user drives them, offscreen: the dialog wizard through its buttons, Enter,
// Esc and closing, and the property sheet's wizard with Finish beside Back and Next.
#include "UserScript.h"
#include "WizardFixture.h"

namespace
{
using namespace TestWizard;

using WizardGuiTest = CWizardWindowTest;

// QWidget::geometry is relative to the parent widget, so two results can be compared when both
// windows have the same parent: a page with a control of its sheet, or a form with a control of
// its page. The handle must belong to a created window, as its widget is used unchecked.
QRect Place(HWND hwnd)
{
    return GetWindowWidget(hwnd)->geometry();
}

// A click on the check box's box.
void Toggle(QCheckBox* box)
{
    ASSERT_NE(box, nullptr);
    const bool was = box->isChecked();
    // Eight pixels from the left at half the height, whatever the length of the label: a box 20
    // high is clicked at (8, 10). The state saved before the click is what exposes a miss.
    ClickOn(box, QPoint(8, box->height() / 2));
    ASSERT_NE(box->isChecked(), was) << "the click missed the box";
}

bool IsDefault(QPushButton* button)
{
    // The bit tells the default from an ordinary push button (1 against 0). In the Win32 numbering
    // other button kinds carry it too, an auto check box being 3, so this holds for push buttons
    // alone.
    return (GetWindowStyle(GetWindowHandle(button)) & BS_DEFPUSHBUTTON) != 0;
}

// One walk through all three pages: on to the last, Back to the first, then on again to Finish.
// The action of each step causes the page change that the next When waits for, so removing or
// reordering a step stalls those after it.
TEST_F(WizardGuiTest, TheDialogWizardIsDrivenThroughItsButtonsAndKeys)
{
    // The steps hold this sheet by reference, so it has to live until Run has returned.
    CTestSheet sheet;
    CUserScript user;
    user.When(
            "the welcome page is shown", [&] { return sheet.m_hWnd && Shown(sheet.m_welcome); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_hWnd), "Test Wizard - Step 1 of 3");
                // One letter for each button, Back, Next and Finish: a capital is enabled, a small
                // letter disabled. Here Back and Finish are disabled and Next can be used.
                EXPECT_EQ(Buttons(sheet), "bNf");
                // Over the placeholder, whose frame shows at the right and at the bottom.
                EXPECT_EQ(Place(sheet.m_welcome.m_hWnd),
                          Place(sheet.GetDlgItem(IDC_PLACEHOLDER)).adjusted(0, 0, -2, -2));
                QWidget* page = GetWindowWidget(sheet.m_welcome.m_hWnd);
                EXPECT_EQ(page->palette().color(QPalette::Window), QColor(Qt::white));
                const QFont title = GetWindowWidget(sheet.m_welcome.GetDlgItem(IDC_TITLE))->font();
                EXPECT_TRUE(title.bold());
                EXPECT_EQ(title.pixelSize(), 14);
                EXPECT_FALSE(sheet.m_name.IsCreated()) << "pages are made when first shown";
                ClickOn(sheet.Button(ID_WIZNEXT));
            })
        .When(
            "the name page is shown", [&] { return Shown(sheet.m_name); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_hWnd), "Test Wizard - Step 2 of 3");
                EXPECT_EQ(Buttons(sheet), "BNf");
                EXPECT_FALSE(Shown(sheet.m_welcome));
                const QFont title = GetWindowWidget(sheet.m_name.GetDlgItem(IDC_TITLE))->font();
                EXPECT_TRUE(title.bold());
                EXPECT_EQ(title.pixelSize(), 12);
                // The form sits inside its frame and keeps the dialogs' own colours.
                ASSERT_TRUE(Shown(sheet.m_name.m_form));
                // The left and top edges move in by one pixel while the right and bottom stay, so
                // the form is one pixel narrower and lower than the frame. The page above is
                // fitted the other way round: its top left corner stays.
                EXPECT_EQ(Place(sheet.m_name.m_form.m_hWnd),
                          Place(sheet.m_name.GetDlgItem(IDC_FRAME)).adjusted(1, 1, 0, 0));
                EXPECT_NE(
                    GetWindowWidget(sheet.m_name.m_form.m_hWnd)->palette().color(QPalette::Window),
                    QColor(Qt::white));
                // The clicked Next has the focus and the default style.
                EXPECT_EQ(GetFocus(), sheet.GetDlgItem(ID_WIZNEXT));
                EXPECT_TRUE(IsDefault(sheet.Button(ID_WIZNEXT)));
                // The refusal leaves the same page up, so there is no page change for a When to
                // wait for; the next step is a Then, which has no condition.
                ClickOn(sheet.Button(ID_WIZNEXT)); // without a name
            })
        .Then("the empty name keeps the user on the page",
              [&]
              {
                  // A failed ASSERT leaves just this lambda, and then the name is not typed and
                  // the last page is not reached.
                  ASSERT_EQ(m_boxes.Calls().size(), 1u);
                  EXPECT_EQ(m_boxes.Calls()[0].text, kNameMissing);
                  EXPECT_TRUE(Shown(sheet.m_name));
                  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_name);
                  // In the name box now; Next keeps the default style (the sheet has no
                  // default button of its own) and Enter takes it.
                  EXPECT_EQ(GetFocus(), sheet.m_name.m_form.GetDlgItem(IDC_NAME));
                  EXPECT_TRUE(IsDefault(sheet.Button(ID_WIZNEXT)));
                  // Keys go to the window with the focus, which is why the name box is checked to
                  // have it first.
                  Type("Ada");
                  Press(Qt::Key_Return);
              })
        .When(
            "Enter led to the last page", [&] { return Shown(sheet.m_shield); },
            [&]
            {
                EXPECT_EQ(sheet.m_name.m_form.m_name, "Ada");
                EXPECT_EQ(Buttons(sheet), "BnF");
                EXPECT_TRUE(sheet.m_shield.Box()->isChecked());
                // The setting is followed from here to the end: m_shieldOn is 1 and the box goes
                // off, Back leaves the 1, the next visit shows the box checked again, a second
                // toggle clears it and Finish stores 0.
                Toggle(sheet.m_shield.Box()); // the shield off, not yet saved
                ClickOn(sheet.Button(ID_WIZBACK));
            })
        .When(
            "Back from the last page", [&] { return Shown(sheet.m_name); },
            [&]
            {
                EXPECT_EQ(Buttons(sheet), "BNf") << "Finish only on the last page";
                EXPECT_EQ(sheet.m_shield.m_shieldOn, 1) << "Back does not save";
                // A Finish command now (Enter on a disabled default, say) does nothing.
                SendMessage(sheet.m_hWnd, WM_COMMAND, MAKEWPARAM(ID_WIZFINISH, BN_CLICKED),
                            static_cast<LPARAM>(sheet.GetDlgItem(ID_WIZFINISH)));
                // SendMessage returns after the command has been handled, so a Finish that was
                // wrongly accepted would already show here.
                EXPECT_TRUE(IsWindowVisible(sheet.m_hWnd));
                EXPECT_EQ(GetFocus(), sheet.GetDlgItem(ID_WIZBACK));
                Press(Qt::Key_Return); // the focused Back
            })
        .When(
            "Enter on Back led to the first page", [&] { return Shown(sheet.m_welcome); },
            [&]
            {
                EXPECT_EQ(Buttons(sheet), "bNf");
                // Back was disabled while it had the focus: the focus went to Next.
                EXPECT_EQ(GetFocus(), sheet.GetDlgItem(ID_WIZNEXT));
                EXPECT_TRUE(IsDefault(sheet.Button(ID_WIZNEXT)));
                Press(Qt::Key_Return);
            })
        .When(
            "Enter on Next led to the name page", [&] { return Shown(sheet.m_name); },
            [&]
            {
                // The name kept from the first visit satisfies the page, so Enter moves on without
                // typing.
                EXPECT_EQ(sheet.m_name.m_form.m_name, "Ada");
                Press(Qt::Key_Return);
            })
        .When(
            "and on to the last page", [&] { return Shown(sheet.m_shield); },
            [&]
            {
                EXPECT_EQ(Buttons(sheet), "BnF");
                // Next was disabled while it had the focus: the focus went to Back.
                EXPECT_EQ(GetFocus(), sheet.GetDlgItem(ID_WIZBACK));
                EXPECT_TRUE(sheet.m_shield.Box()->isChecked()) << "the saved setting again";
                Toggle(sheet.m_shield.Box());
                ClickOn(sheet.Button(ID_WIZFINISH));
            });
    const LRESULT result = user.Run([&] { return sheet.DoModal(); });
    EXPECT_EQ(result, ID_WIZFINISH);
    EXPECT_EQ(sheet.m_shield.m_shieldOn, 0) << "the last page was read on Finish";
    EXPECT_EQ(sheet.m_name.m_form.m_name, "Ada");
    const CCalls finishes = [&]
    {
        CCalls f;
        // rfind with position 0 looks at the start alone, so it is a prefix test: "finish2" gives
        // 0, "set2" gives npos. The entries recorded as pages are shown are left out this way.
        for (const auto& c : sheet.m_calls)
            if (c.rfind("finish", 0) == 0)
                f.push_back(c);
        return f;
    }();
    // Finish asks all three pages in page order, not just the one shown. The exact list also
    // proves that the Finish command sent on the name page reached no page.
    EXPECT_EQ(finishes, (CCalls{"finish1", "finish2", "finish3"}));
    EXPECT_FALSE(sheet.m_welcome.IsCreated()) << "the pages' windows went with the sheet";
    // The page object outlives its window, so its handle must be back at zero and not name a
    // destroyed window.
    EXPECT_EQ(sheet.m_welcome.m_hWnd, 0u);
}

TEST_F(WizardGuiTest, EscAndClosingAskTheShownPagesBeforeTheWizardIsCancelled)
{
    CTestSheet sheet;
    sheet.m_welcome.m_allowCancel = FALSE;
    CUserScript user;
    user.When(
            "the welcome page is shown", [&] { return sheet.m_hWnd && Shown(sheet.m_welcome); },
            [&] { Press(Qt::Key_Escape); })
        .Then("the welcome page refused",
              [&]
              {
                  EXPECT_EQ(sheet.m_calls.back(), "cancel1");
                  EXPECT_TRUE(IsWindowVisible(sheet.m_hWnd));
                  // Without this the welcome page would also refuse the close at the end, and
                  // DoModal would not return.
                  sheet.m_welcome.m_allowCancel = TRUE;
                  // Emptied so that the list compared at the end begins with the move to the
                  // second page.
                  sheet.m_calls.clear();
                  ClickOn(sheet.Button(ID_WIZNEXT));
              })
        .When(
            "the name page is shown", [&] { return Shown(sheet.m_name); },
            [&]
            {
                // Tab leads from the sheet's last button into the shown page's form.
                SetFocus(sheet.GetDlgItem(IDCANCEL));
                Press(Qt::Key_Tab);
                EXPECT_EQ(GetFocus(), sheet.m_name.m_form.GetDlgItem(IDC_NAME));
                sheet.Widget()->close();
            });
    EXPECT_EQ(user.Run([&] { return sheet.DoModal(); }), IDCANCEL);
    // Next records set2; closing then asks the pages in order, including the welcome page, which
    // is no longer the one in view.
    const CCalls expected = {"set2", "cancel1", "cancel2"};
    EXPECT_EQ(sheet.m_calls, expected) << "the last page was never shown, so never asked";
}

TEST_F(WizardGuiTest, TheWinWizardShowsFinishBesideBackAndNextFromTheFirstPage)
{
    CCheckWizard<CWinWizard> wizard;
    CUserScript user;
    user.When(
            "the first page is shown", [&] { return wizard.m_hWnd && Shown(wizard.m_list); },
            [&]
            {
                EXPECT_EQ(GetWindowText(wizard.m_hWnd), "Test Configuration Check");
                // Back is enabled on the first page already, unlike in the dialog wizard, which
                // starts with "bNf".
                EXPECT_EQ(Buttons(wizard), "BNf");
                // One row: Back, Next, Finish, Cancel, none on another.
                QRect previous;
                for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL})
                {
                    const QRect r = wizard.Button(id)->geometry();
                    EXPECT_TRUE(wizard.Widget()->rect().contains(r)) << id;
                    // A default QRect is null, so the first button has no neighbour to be compared
                    // with.
                    if (!previous.isNull())
                    {
                        EXPECT_EQ(r.top(), previous.top()) << id;
                        // QRect::right() is left + width - 1, so buttons may touch but not
                        // overlap: one at 10 with width 75 ends at 84, and the next may start at
                        // 85.
                        EXPECT_GT(r.left(), previous.right()) << id;
                    }
                    previous = r;
                }
                // The page area is as large as the largest page.
                EXPECT_EQ(Place(wizard.m_list.m_hWnd).size(), QSize(360, 150));
                ClickOn(wizard.Button(ID_WIZNEXT));
            })
        .When(
            "the last page is shown", [&] { return Shown(wizard.m_end); },
            [&]
            {
                EXPECT_EQ(Buttons(wizard), "BnF");
                EXPECT_EQ(Place(wizard.m_end.m_hWnd).size(), QSize(360, 150));
                // The dialog wizard gives the focus to Back in the same situation, with the same
                // "BnF" buttons.
                EXPECT_EQ(GetFocus(), wizard.GetDlgItem(ID_WIZFINISH))
                    << "the disabled Next handed the focus to Finish";
                Press(Qt::Key_Return);
            });
    EXPECT_EQ(user.Run([&] { return wizard.DoModal(); }), ID_WIZFINISH);
    // The whole list is compared, so a page set or asked twice would fail as well.
    const CCalls expected = {"set1", "set2", "finish1", "finish2"};
    EXPECT_EQ(wizard.m_calls, expected);
}

TEST_F(WizardGuiTest, ThePlainPropertySheetWizardPutsFinishInNextsPlace)
{
    CCheckWizard<CPropertySheetEx> wizard;
    CUserScript user;
    user.When(
            "the first page is shown", [&] { return wizard.m_hWnd && Shown(wizard.m_list); },
            [&]
            {
                // A missing letter is a button that is not shown: this sheet has Finish or Next,
                // not both at once.
                EXPECT_EQ(Buttons(wizard), "BN");
                Press(Qt::Key_Return); // Next is the sheet's default
            })
        .When(
            "the last page is shown", [&] { return Shown(wizard.m_end); },
            [&]
            {
                EXPECT_EQ(Buttons(wizard), "BF");
                // A hidden widget keeps its geometry in Qt, so the place of Next can still be read
                // while Finish is shown there.
                EXPECT_EQ(wizard.Button(ID_WIZFINISH)->geometry(),
                          wizard.Button(ID_WIZNEXT)->geometry());
                Press(Qt::Key_Escape);
            });
    EXPECT_EQ(user.Run([&] { return wizard.DoModal(); }), IDCANCEL);
    const CCalls expected = {"set1", "set2", "cancel1", "cancel2"};
    EXPECT_EQ(wizard.m_calls, expected);

    CCheckWizard<CPropertySheetEx> tabbed;
    // Clears the wizard bit and keeps the other flags. DoModal is called without a script here,
    // since it should return -1 at once and leave no window to drive.
    tabbed.m_psh.dwFlags &= ~PSH_WIZARD;
    EXPECT_EQ(tabbed.DoModal(), -1) << "only the wizard mode is built";
}
} // namespace
