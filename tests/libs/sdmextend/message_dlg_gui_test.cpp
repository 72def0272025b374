// The remembered-answer dialog on the host's template: answers remembered per value name,
// the button layouts of the OK types, and the message fitted into its control.
#include "SdmTestSupport.h"

#include "WaitUntil.h"

#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmMessageDlg.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Screenshot.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>

// Runs CSdmMessageDlg on a dialog template built here and checks which answers it returns,
// remembers and reads back, and how it lays out its controls. SetUp registers the template and
// allows windows; each test fills in a dialog object and passes it to Run, whose timer acts on the
// window from inside the modal loop. The stored answers lie in the test registry, so one dialog's
// answer can end the next before it is shown. The function below is the leak sanitizer's hook for
// default suppressions and leaves out leaks from fontconfig.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
// Height of the message control in the template; the growth expected for long messages is counted
// from it.
constexpr int MESSAGE_HEIGHT = 34;

class MessageDlgTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        ASSERT_TRUE(AttachTestGuiThread());
        // The host's dialog 14001.
        CDialogTemplate t;
        t.caption = "Question";
        t.width = 320;
        t.height = 120;
        t.controls.emplace_back(IDC_SDM_MESSAGE, EControlKind::Static, "", 10, 10, 300,
                                MESSAGE_HEIGHT);
        // A custom control with the class name Button, so the template supplies a function that
        // makes the check box; its Qt parent owns and deletes it.
        CControlTemplate box(IDC_SDM_REMEMBER, EControlKind::Custom, "", 10, 52, 300, 20);
        box.className = "Button";
        box.create = [](QWidget* parent) { return new QCheckBox("Do not ask again", parent); };
        t.controls.push_back(box);
        t.controls.emplace_back(IDC_SDM_BUTTON_YES, EControlKind::DefPushButton, "Yes", 60, 80, 80,
                                26);
        t.controls.emplace_back(IDC_SDM_BUTTON_NO, EControlKind::PushButton, "No", 180, 80, 80, 26);
        RegisterDialogTemplate(IDD_SDM_MESSAGE_DLG, t);
        // 0 lets the dialog appear; with SDM_NO_UI_WND AskRemembered would answer from the
        // registry alone.
        m_previous = SdmSetModalWnd(0);
    }
    void TearDown() override
    {
        SdmSetModalWnd(m_previous);
        CSdmMachine::TearDown();
    }

    // Runs the dialog; once it is up, look(hwnd) sees it and act(hwnd) ends it.
    LRESULT Run(CSdmMessageDlg& dlg, const std::function<void(HWND)>& act)
    {
        // The timer fires only while events are processed, which here means inside DoModal. A
        // dialog that ends before its loop starts never reaches act, and m_shown stays false.
        auto* timer = new QTimer;
        timer->setInterval(5);
        bool done = false;
        QObject::connect(timer, &QTimer::timeout,
                         [&]
                         {
                             if (done || !dlg.GetSafeHwnd())
                                 return;
                             // Set before act, because act may process events and let the timer
                             // fire again.
                             done = true;
                             act(dlg.GetSafeHwnd());
                         });
        timer->start();
        const LRESULT result = dlg.DoModal();
        // The callback refers to locals of this function, so the timer must be gone before they
        // are.
        delete timer;
        m_shown = done;
        return result;
    }

    static QWidget* Control(HWND dialog, int id) { return GetWindowWidget(GetDlgItem(dialog, id)); }
    static void Click(HWND dialog, int id)
    {
        // The id must belong to a button, since the cast gives null for any other widget.
        qobject_cast<QAbstractButton*>(Control(dialog, id))->click();
    }

    bool m_shown = false;
    HWND m_previous = 0;
};
} // namespace

TEST_F(MessageDlgTest, RememberedAnswersEndTheQuestionBeforeItIsShown)
{
    // Stored as "yes" here, "No" and "YES" further down: the comparison ignores case.
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseBrowser", "yes");
    CSdmMessageDlg dlg;
    dlg.m_strValueName = "CloseBrowser";
    dlg.m_strMessage = "Close them?";
    EXPECT_EQ(Run(dlg, [](HWND) {}), IDYES);
    EXPECT_FALSE(m_shown);
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseBrowser", "No");
    EXPECT_EQ(Run(dlg, [](HWND) {}), IDNO);
    EXPECT_FALSE(m_shown);
    // Another text is no answer: the dialog is shown, and Enter and Escape do not end it.
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseBrowser", "perhaps");
    EXPECT_EQ(Run(dlg,
                  [](HWND hwnd)
                  {
                      // Enter and Escape arrive as IDOK and IDCANCEL commands. Neither they nor
                      // WM_CLOSE may end the dialog, so the window must still exist until the No
                      // button is clicked.
                      SendMessage(hwnd, WM_COMMAND, IDOK, 0);
                      SendMessage(hwnd, WM_COMMAND, IDCANCEL, 0);
                      SendMessage(hwnd, WM_CLOSE, 0, 0);
                      EXPECT_TRUE(IsWindow(hwnd));
                      Click(hwnd, IDC_SDM_BUTTON_NO);
                  }),
              IDNO);
    EXPECT_TRUE(m_shown);
    // Unticked, the answer is not remembered.
    std::string stored;
    EXPECT_TRUE(dlg.GetCustomValue("CloseBrowser", stored));
    EXPECT_EQ(stored, "perhaps");

    // Without a user interface only a remembered yes closes.
    SdmSetModalWnd(SDM_NO_UI_WND);
    // The stored text is still "perhaps", which counts as no here, just like the value that does
    // not exist below.
    EXPECT_EQ(CSdmMessageDlg::AskRemembered("CloseBrowser", "Close them?", MB_YESNO), IDNO);
    SetString(HKEY_CURRENT_USER, SDM_PRODUCT_KEY, "CloseBrowser", "YES");
    EXPECT_EQ(CSdmMessageDlg::AskRemembered("CloseBrowser", "Close them?", MB_YESNO), IDYES);
    EXPECT_EQ(CSdmMessageDlg::AskRemembered("NeverAsked", "?", MB_YESNO), IDNO);
}

TEST_F(MessageDlgTest, TickedAnswersAreRememberedPerValueName)
{
    CSdmMessageDlg dlg;
    dlg.m_strValueName = "Notice";
    dlg.m_strMessage = "Settings were applied.";
    dlg.m_nType = MB_OKCANCEL;
    EXPECT_EQ(
        Run(dlg,
            [](HWND hwnd)
            {
                EXPECT_EQ(GetWindowText(GetDlgItem(hwnd, IDC_SDM_BUTTON_YES)), "OK");
                EXPECT_EQ(GetWindowText(GetDlgItem(hwnd, IDC_SDM_BUTTON_NO)), "Cancel");
                // Visible because the dialog has a value name to remember the answer under.
                EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd, IDC_SDM_REMEMBER)));
                qobject_cast<QAbstractButton*>(Control(hwnd, IDC_SDM_REMEMBER))->setChecked(true);
                Click(hwnd, IDC_SDM_BUTTON_NO);
            }),
        IDCANCEL);
    std::string stored;
    ASSERT_TRUE(dlg.GetCustomValue("Notice", stored));
    // Cancel was clicked and returned, yet the ticked box stores "OK": for this type the tick
    // means that the notice need not come again. That is why the next run returns IDOK.
    EXPECT_EQ(stored, "OK");
    // The next one ends at once with OK.
    EXPECT_EQ(Run(dlg, [](HWND) {}), IDOK);
    EXPECT_FALSE(m_shown);

    // A program keeps its answers under a key of its own.
    CSdmMessageDlg console;
    // Changes the store of this object only; the last check shows that dlg, still on the default
    // key, does not find the value.
    console.SetAnswerStore(HKEY_CURRENT_USER, "Software\\Mervantel\\Quillorvane\\Settings");
    console.m_strValueName = "MsgBox_Notice";
    console.m_strMessage = "Again?";
    EXPECT_EQ(
        Run(console,
            [](HWND hwnd)
            {
                qobject_cast<QAbstractButton*>(Control(hwnd, IDC_SDM_REMEMBER))->setChecked(true);
                Click(hwnd, IDC_SDM_BUTTON_YES);
            }),
        IDYES);
    EXPECT_TRUE(console.GetCustomValue("MsgBox_Notice", stored));
    EXPECT_EQ(stored, "Yes");
    EXPECT_FALSE(dlg.GetCustomValue("MsgBox_Notice", stored));
}

TEST_F(MessageDlgTest, OkTypeShowsOneButtonBetweenTheTwoPlaces)
{
    CSdmMessageDlg dlg;
    dlg.m_strMessage = "The profile was saved.";
    dlg.m_nType = MB_OK;
    EXPECT_EQ(Run(dlg,
                  [](HWND hwnd)
                  {
                      // The OK button is the Yes control with another caption, so the dialog
                      // returns IDYES and not IDOK when it is clicked.
                      const HWND ok = GetDlgItem(hwnd, IDC_SDM_BUTTON_YES);
                      EXPECT_EQ(GetWindowText(ok), "OK");
                      RECT r{};
                      GetChildRect(ok, &r);
                      // 60 + (180 - 60) / 2 = 120, from the left edges of the two buttons in the
                      // template.
                      EXPECT_EQ(r.left, 120); // half way from 60 towards 180
                      EXPECT_EQ(r.top, 80);
                      EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, IDC_SDM_BUTTON_NO)));
                      // Disabled as well as hidden, so that the unused button cannot be triggered.
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDC_SDM_BUTTON_NO)));
                      // No value name: nothing to remember, no check box.
                      EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, IDC_SDM_REMEMBER)));
                      EXPECT_EQ(qobject_cast<QLabel*>(Control(hwnd, IDC_SDM_MESSAGE))->text(),
                                "The profile was saved.");
                      EXPECT_TRUE(SaveWindowScreenshot(
                          hwnd, std::string(QV_BIN_DIR) + "/../screenshots/sdm_message_ok.png"));
                      Click(hwnd, IDC_SDM_BUTTON_YES);
                  }),
              IDYES);
}

TEST_F(MessageDlgTest, LongMessagesGrowTheDialog)
{
    CSdmMessageDlg dlg;
    dlg.m_strValueName = "CloseBrowser";
    dlg.m_strMessage = "One\nTwo\nThree";
    int lineHeight = 0;
    EXPECT_EQ(Run(dlg,
                  [&](HWND hwnd)
                  {
                      auto* message = qobject_cast<QLabel*>(Control(hwnd, IDC_SDM_MESSAGE));
                      // Measured with the label's own font, so the expected sizes follow the fonts
                      // of the machine.
                      lineHeight = QFontMetrics(message->font()).boundingRect("Hej hopp!").height();
                      EXPECT_EQ(message->text(), "One\nTwo\nThree");
                      // With a line height of 17, three lines need 51 pixels and grow is 17: the
                      // check box moves from 52 to 69, the buttons from 80 to 97, and the dialog
                      // grows from 120 to 137.
                      const int grow = std::max(0, 3 * lineHeight - MESSAGE_HEIGHT);
                      EXPECT_EQ(message->height(), std::max(MESSAGE_HEIGHT, 3 * lineHeight));
                      EXPECT_EQ(Control(hwnd, IDC_SDM_REMEMBER)->y(), 52 + grow);
                      EXPECT_EQ(Control(hwnd, IDC_SDM_BUTTON_YES)->y(), 80 + grow);
                      EXPECT_EQ(Control(hwnd, IDC_SDM_BUTTON_NO)->y(), 80 + grow);
                      EXPECT_EQ(GetWindowWidget(hwnd)->height(), 120 + grow);
                      EXPECT_TRUE(SaveWindowScreenshot(
                          hwnd, std::string(QV_BIN_DIR) + "/../screenshots/sdm_message_long.png"));
                      Click(hwnd, IDC_SDM_BUTTON_YES);
                  }),
              IDYES);
    // Two lines fit the control of 34 pixels; three do not.
    EXPECT_GT(3 * lineHeight, MESSAGE_HEIGHT);

    // Words wrap at the control's width.
    CSdmMessageDlg wrap;
    // Two words of 40 letters that do not fit on one line together; the only place to break is the
    // blank between them.
    wrap.m_strMessage = std::string(40, 'w') + " " + std::string(40, 'v');
    EXPECT_EQ(Run(wrap,
                  [&](HWND hwnd)
                  {
                      auto* message = qobject_cast<QLabel*>(Control(hwnd, IDC_SDM_MESSAGE));
                      // The dialog puts the break into the text itself, so wrapping can be counted
                      // as one newline.
                      EXPECT_EQ(message->text().count('\n'), 1) << message->text().toStdString();
                      Click(hwnd, IDC_SDM_BUTTON_YES);
                  }),
              IDYES);
}
