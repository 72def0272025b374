// The console's message dialogs: answers remembered in the profile and given without showing
// anything, the buttons and icons of each kind, Escape and Enter, the "All" dialogs, and
// the text wrapped to the text control with the dialog growing to fit it.
#include "../../platform/ui/UiTestSupport.h"
#include "TempMachine.h"

#include "console/shell/QVMessageDlg.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
// SetUp makes this the profile key, and the tests open its "\Settings" subkey under
// HKEY_CURRENT_USER to see what a dialog really wrote.
constexpr const char* PROFILE_KEY = "Software\\Mervantel\\Quillorvane";

// Goes from the control's handle to the Qt widget behind it, so that a test can read the geometry,
// visibility and checked state of a control by its id.
QWidget* Item(HWND dialog, int id)
{
    return GetWindowWidget(GetDlgItem(dialog, id));
}

// The id must belong to a push button, since the cast gives null for another widget. Qt ignores
// click() on a disabled button, so a dialog can't be ended through one that is switched off.
void Click(HWND dialog, int id)
{
    qobject_cast<QPushButton*>(Item(dialog, id))->click();
}

// Sends the press straight to the dialog and not to the control with the focus. sendEvent returns
// after the event was handled, so its effect on the dialog has begun by then.
void Key(HWND dialog, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(GetWindowWidget(dialog), &press);
}

// Plays the user while a modal dialog runs on this thread: act(dialog) runs once the
// dialog "Quillorvane" is up and returns true when it is done with it.
class CUser
{
  public:
    // Must be constructed before the call that opens the dialog: that call blocks the test, and
    // the timer then ticks from the dialog's own event loop.
    explicit CUser(std::function<bool(HWND)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const HWND dialog = FindWindow("#32770", "Quillorvane");
                             // A dialog that exists but isn't visible yet is left for a later
                             // tick, so act never reads a half-prepared one.
                             if (!dialog || !IsWindowVisible(dialog))
                                 return;
                             m_saw = true;
                             // When act returns false the timer keeps running and act is called
                             // again with the dialog if it is still up, which lets a test play
                             // several steps.
                             if (m_act(dialog))
                                 m_timer.stop();
                         });
        m_timer.start(10);
    }
    bool SawDialog() const { return m_saw; }

  private:
    std::function<bool(HWND)> m_act;
    QTimer m_timer;
    bool m_saw = false;
};

class MessageDialogsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        SetProfileKey(PROFILE_KEY);
    }
    void TearDown() override { SetProfileKey(""); }

    // Google Test builds a new fixture for each test, so this member exists before SetUp sets the
    // profile key and until after TearDown has reset it.
    CTempMachine m_machine;
};

// For Yes/No only the texts yes and no, in either case, count as an answer, so "maybe" asks again.
// With the OK kinds the content doesn't matter: "anything" gives IDOK without a dialog, and an
// absent entry under OK/Cancel asks.
TEST_F(MessageDialogsTest, ARememberedAnswerIsGivenWithoutShowing)
{
    struct CCase
    {
        const char* name;
        UINT flags;
        const char* stored;
        // When the question shows, the user presses the IDNO control. In an OK/Cancel dialog that
        // control is the Cancel button, hence IDCANCEL in the last case.
        int expected;
        bool shown; // the user then presses button 7
    };
    const CCase cases[] = {
        {"yes in capitals", MB_YESNO | MB_ICONQUESTION, "YES", IDYES, false},
        {"no", MB_YESNO, "no", IDNO, false},
        {"another text shows the question", MB_YESNO, "maybe", IDNO, true},
        {"nothing stored", MB_YESNO, "", IDNO, true},
        {"OK kind, whatever was stored", MB_OK, "Yes", IDOK, false},
        {"OK/Cancel kind", MB_OKCANCEL, "anything", IDOK, false},
        {"OK/Cancel kind, nothing stored", MB_OKCANCEL, "", IDCANCEL, true},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes what the case before left. It has to succeed for an entry that isn't there too,
        // as in the first case.
        ASSERT_TRUE(DeleteProfileEntry("Settings", "MsgBox_Test"));
        if (*c.stored)
        {
            ASSERT_TRUE(WriteProfileString("Settings", "MsgBox_Test", c.stored));
        }
        CUser user(
            [](HWND dialog)
            {
                Click(dialog, IDNO);
                return true;
            });
        EXPECT_EQ(c.expected, MessageBoxDontAsk("Apply now?", c.flags, "MsgBox_Test"));
        EXPECT_EQ(c.shown, user.SawDialog());
        // Nothing was ticked: the stored text stays as it was.
        EXPECT_EQ(c.stored, GetProfileString("Settings", "MsgBox_Test"));
    }
}

// Each case asks twice: the first answer is checked in the result and in the registry, the second
// question shows whether that answer was remembered.
TEST_F(MessageDialogsTest, ATickedAnswerIsStoredAndAnswersTheNextQuestion)
{
    struct CCase
    {
        const char* name;
        UINT flags;
        // The id of the control pressed, not the result: IDYES is the left button and IDNO the
        // right one whatever their labels, so pressing IDYES in an OK dialog must return IDOK.
        int button;
        bool tick;
        int expected;
        const char* stored;
        int next; // the same question asked again (the user presses 7 if it shows)
    };
    // "Yes, not ticked" stores nothing, so the question shows again and pressing 7 gives IDNO.
    // Cancel is not remembered even when ticked, so it too is asked again and ends with IDCANCEL
    // both times.
    const CCase cases[] = {
        {"yes, ticked", MB_YESNO, IDYES, true, IDYES, "Yes", IDYES},
        {"no, ticked", MB_YESNO, IDNO, true, IDNO, "No", IDNO},
        {"yes, not ticked", MB_YESNO, IDYES, false, IDYES, "", IDNO},
        {"OK, ticked", MB_OK, IDYES, true, IDOK, "OK", IDOK},
        {"OK of OK/Cancel, ticked", MB_OKCANCEL, IDYES, true, IDOK, "OK", IDOK},
        {"Cancel, ticked, stores nothing", MB_OKCANCEL, IDNO, true, IDCANCEL, "", IDCANCEL},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DeleteProfileEntry("Settings", "MsgBox_WarnApply"));
        {
            // The inner scope ends this user before the next one starts. Had the first dialog not
            // appeared, its timer would still be running and would press a button in the second
            // dialog.
            CUser user(
                [&](HWND dialog)
                {
                    // The tick has to come before the click, because the click ends the dialog.
                    qobject_cast<QCheckBox*>(Item(dialog, IDC_MSG_DONTASK))->setChecked(c.tick);
                    Click(dialog, c.button);
                    return true;
                });
            EXPECT_EQ(c.expected, MessageBoxDontAsk("Apply?", c.flags, "MsgBox_WarnApply"));
        }
        // The answer lives in the user's profile key.
        CRegKey key;
        // Starts empty, so a Settings key that can't be opened compares equal to a case that
        // expects nothing stored.
        std::string value;
        if (key.Open(HKEY_CURRENT_USER, std::string(PROFILE_KEY) + "\\Settings") == ERROR_SUCCESS)
            key.QueryStringValue("MsgBox_WarnApply", value);
        EXPECT_EQ(c.stored, value);
        CUser again(
            [](HWND dialog)
            {
                Click(dialog, IDNO);
                return true;
            });
        EXPECT_EQ(c.next, MessageBoxDontAsk("Apply?", c.flags, "MsgBox_WarnApply"));
        // The second question may appear exactly when the first answer left no text behind.
        EXPECT_EQ(*c.stored == 0, again.SawDialog());
    }
}

TEST_F(MessageDialogsTest, WithoutAKeyNoCheckBoxAndNothingWritten)
{
    // Starts as true so that the check below fails if the dialog never came up and act never ran.
    bool boxVisible = true;
    CUser user(
        [&](HWND dialog)
        {
            boxVisible = Item(dialog, IDC_MSG_DONTASK)->isVisible();
            // Ticks the box although it is hidden: with an empty entry name even a ticked box must
            // not lead to a write.
            qobject_cast<QCheckBox*>(Item(dialog, IDC_MSG_DONTASK))->setChecked(true);
            Click(dialog, IDYES);
            return true;
        });
    EXPECT_EQ(IDYES, MessageBoxDontAsk("Delete?", MB_YESNO, ""));
    EXPECT_FALSE(boxVisible);
    CRegKey key;
    // Not even the Settings key may have been created, which is stricter than looking for a
    // missing value.
    EXPECT_NE(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, std::string(PROFILE_KEY) + "\\Settings"));
}

// Everything is copied out while the dialog is up and compared after it has ended. The stop icon
// has no picture of its own here, so its case expects the same "#150" as information.
TEST_F(MessageDialogsTest, ButtonsAndIconsOfEachKind)
{
    struct CCase
    {
        const char* name;
        UINT flags;
        const char* yes;
        const char* no; // nullptr: hidden and disabled
        const char* icon;
    };
    const CCase cases[] = {
        {"OK, exclamation", MB_OK | MB_ICONEXCLAMATION, "OK", nullptr, "#149"},
        {"OK/Cancel, information", MB_OKCANCEL | MB_ICONINFORMATION, "OK", "Cancel", "#150"},
        {"Yes/No, question", MB_YESNO | MB_ICONQUESTION, "&Yes", "&No", "#151"},
        {"Yes/No/Cancel, stop icon keeps the template's", MB_YESNOCANCEL | MB_ICONSTOP, "&Yes",
         "&No", "#150"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string yes, no, icon;
        bool noShown = false, noEnabled = false;
        int yesLeft = 0, yesWidth = 0, noLeft = 0;
        CUser user(
            [&](HWND dialog)
            {
                yes = GetWindowText(GetDlgItem(dialog, IDYES));
                no = GetWindowText(GetDlgItem(dialog, IDNO));
                noShown = Item(dialog, IDNO)->isVisible();
                noEnabled = Item(dialog, IDNO)->isEnabled();
                yesLeft = Item(dialog, IDYES)->x();
                yesWidth = Item(dialog, IDYES)->width();
                noLeft = Item(dialog, IDNO)->x();
                icon = Item(dialog, IDC_MSG_ICON)->objectName().toStdString();
                Click(dialog, IDYES);
                return true;
            });
        MessageBoxDontAsk("Text", c.flags, "");
        EXPECT_EQ(c.yes, yes);
        EXPECT_EQ(c.icon, icon);
        if (c.no)
        {
            EXPECT_EQ(c.no, no);
            EXPECT_TRUE(noShown && noEnabled);
        }
        else
        {
            EXPECT_FALSE(noShown || noEnabled);
            // Centred where the two buttons stood (template: 100 and 190).
            EXPECT_EQ(145, yesLeft);
            EXPECT_EQ(80, yesWidth);
            EXPECT_EQ(190, noLeft);
        }
    }
}

// The key and the closing click are played in two separate ticks, so a dialog that the key ended
// can be told from one that ignored it.
TEST_F(MessageDialogsTest, EscapeEndsOnlyAnOkCancelQuestionAndEnterNothing)
{
    struct CCase
    {
        const char* name;
        UINT flags;
        Qt::Key key;
        bool ends;
    };
    const CCase cases[] = {
        {"Escape, OK/Cancel", MB_OKCANCEL, Qt::Key_Escape, true},
        {"Escape, Yes/No", MB_YESNO, Qt::Key_Escape, false},
        {"Escape, OK", MB_OK, Qt::Key_Escape, false},
        {"Enter, Yes/No", MB_YESNO, Qt::Key_Return, false},
        {"Enter, OK/Cancel", MB_OKCANCEL, Qt::Key_Return, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int step = 0;
        bool stillOpen = false;
        CUser user(
            [&](HWND dialog)
            {
                // The first tick sends the key and returns false to be called again. If the key
                // ended the dialog there is no second tick with it, and stillOpen stays false.
                if (step++ == 0)
                {
                    Key(dialog, c.key);
                    return false;
                }
                // The key was handled in the step before: the dialog is still up.
                stillOpen = true;
                Click(dialog, IDYES);
                return true;
            });
        const LRESULT result = MessageBoxDontAsk("Continue?", c.flags, "");
        if (c.ends)
        {
            EXPECT_EQ(IDCANCEL, result);
            EXPECT_FALSE(stillOpen);
        }
        else
        {
            EXPECT_TRUE(stillOpen);
            // The mask leaves the button kind of the flags. The second step pressed the left
            // button, which means Yes in a Yes/No dialog and OK in the other two kinds.
            EXPECT_EQ((c.flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK, result);
        }
    }
}

// The cases press all five buttons of the Yes/No dialog and all three of the OK/Cancel one. Here
// the id pressed is also the result, unlike in the dialogs above, where IDYES can stand for OK.
TEST_F(MessageDialogsTest, EachAllButtonEndsWithItsOwnId)
{
    struct CCase
    {
        bool yesNo;
        int button;
    };
    const CCase cases[] = {{true, IDYES},      {true, IDC_YESALL}, {true, IDNO},
                           {true, IDC_NOALL},  {true, IDCANCEL},   {false, IDOK},
                           {false, IDC_OKALL}, {false, IDCANCEL}};
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.yesNo ? "yes/no " : "ok/cancel ") + std::to_string(c.button));
        std::vector<std::string> labels;
        CUser user(
            [&](HWND dialog)
            {
                // The ids are listed in the order of the expected labels below, since the two
                // lists are compared position by position.
                for (int id : c.yesNo
                                  ? std::vector<int>{IDYES, IDC_YESALL, IDNO, IDC_NOALL, IDCANCEL}
                                  : std::vector<int>{IDOK, IDC_OKALL, IDCANCEL})
                    labels.push_back(GetWindowText(GetDlgItem(dialog, id)));
                Click(dialog, c.button);
                return true;
            });
        const int result = c.yesNo ? MessageBoxYesNoAll("Update file?", MB_ICONQUESTION)
                                   : MessageBoxOkCancelAll("Terminate?", MB_ICONQUESTION);
        EXPECT_EQ(c.button, result);
        const std::vector<std::string> expected =
            c.yesNo ? std::vector<std::string>{"&Yes", "Yes &All", "&No", "N&o All", "&Cancel"}
                    : std::vector<std::string>{"&OK", "OK &All", "&Cancel"};
        EXPECT_EQ(expected, labels);
    }
    // Escape is Cancel in both.
    for (bool yesNo : {true, false})
    {
        CUser user(
            [](HWND dialog)
            {
                Key(dialog, Qt::Key_Escape);
                return true;
            });
        EXPECT_EQ(IDCANCEL, yesNo ? MessageBoxYesNoAll("?", 32) : MessageBoxOkCancelAll("?", 32));
    }
}

TEST_F(MessageDialogsTest, TheDialogGrowsToFitItsText)
{
    struct CCase
    {
        const char* name;
        std::string text;
        bool grows;
    };
    // 40 letters and 80 times " word" make 440 characters without a line feed, so breaks within
    // this part can only come from the wrapping.
    std::string many = std::string(40, 'x');
    for (int i = 0; i < 80; ++i)
        many += " word";
    const CCase cases[] = {
        {"one line", "Short question?", false},
        {"many lines", many + "\n\nLast line.", true},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int height = 0, textBottom = 0, boxTop = 0, yesTop = 0, noTop = 0;
        std::string shown;
        CUser user(
            [&](HWND dialog)
            {
                height = GetWindowWidget(dialog)->height();
                const QWidget* text = Item(dialog, IDC_MSG_TEXT);
                textBottom = text->geometry().bottom();
                shown = qobject_cast<const QLabel*>(text)->text().toStdString();
                boxTop = Item(dialog, IDC_MSG_DONTASK)->y();
                yesTop = Item(dialog, IDYES)->y();
                noTop = Item(dialog, IDNO)->y();
                Click(dialog, IDNO);
                return true;
            });
        // The box is never ticked, so nothing is stored under this name and the second case is
        // shown as well. A name is given because an empty one would hide the box whose position is
        // checked.
        MessageBoxDontAsk(c.text, MB_YESNO, "MsgBox_Grow");
        if (!c.grows)
        {
            EXPECT_EQ(136, height);
            EXPECT_EQ(c.text, shown);
            EXPECT_EQ(96, yesTop);
        }
        else
        {
            EXPECT_GT(height, 136);
            // The text brings two line feeds of its own, so more than three means that wrapping
            // added at least two.
            EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 3);
            // The empty line between the two line feeds.
            EXPECT_NE(std::string::npos, shown.find("\n\nLast line."));
            // The box and both buttons moved down by what the dialog grew.
            EXPECT_EQ(64 + height - 136, boxTop);
            EXPECT_EQ(96 + height - 136, yesTop);
            EXPECT_EQ(yesTop, noTop);
        }
        // Qt's bottom() is the last row inside the widget, so the text may end directly above the
        // box but not overlap it.
        EXPECT_LT(textBottom, boxTop);
        EXPECT_LT(boxTop, yesTop);
    }
}

// The expected heights and widths are measured with the label's own font, so the test doesn't
// depend on which font the machine has.
TEST_F(MessageDialogsTest, WrapTextToWidthBreaksAtBlanksOnly)
{
    auto* label = new QLabel;
    label->resize(200, 20);
    const HWND control = RegisterWindow(label, "Static", nullptr);
    ASSERT_NE(0u, control);
    const int line = QFontMetrics(label->font()).size(0, "Hej hopp!").height();
    const int width = label->contentsRect().width();
    // A piece must leave two pixels free: in a width of 200 an advance of 198 fits and 199 does
    // not. Blanks at the end count too.
    auto fits = [&](const std::string& s) {
        return QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(s)) + 2 <=
               width;
    };

    // A leftover text shows that an empty input clears the output and doesn't just return the
    // height 0.
    std::string out = "stale";
    EXPECT_EQ(0, WrapTextToWidth(control, "", &out));
    EXPECT_EQ("", out);

    struct CCase
    {
        const char* name;
        std::string text;
        std::string expected; // empty: checked by the rule below
        int lines;
    };
    const std::string longWord(300, 'w');
    // Both kinds of line end come out as CR LF. A break keeps the blank before it at the end of
    // the upper line, so the overlong word is followed by " \r\n" and "tail" starts the second
    // line.
    const CCase cases[] = {
        {"one line", "Hello there", "Hello there", 1},
        {"CR LF and LF", "a\r\nb\nc", "a\r\nb\r\nc", 3},
        {"two line feeds give an empty line", "a\n\nb", "a\r\n\r\nb", 3},
        {"a word wider than the line is not broken", longWord + " tail", longWord + " \r\ntail", 2},
        {"a word wider than the line alone", longWord, longWord, 1},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines * line, WrapTextToWidth(control, c.text, &out));
        EXPECT_EQ(c.expected, out);
    }

    // Ordinary words: every line but overlong ones fits, and nothing is lost.
    std::string text;
    // Each word has a blank after it, the last one included, which the check for overlong pieces
    // below relies on.
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + " ";
    const int height = WrapTextToWidth(control, text, &out);
    std::string joined;
    size_t start = 0;
    int lines = 0;
    for (;;)
    {
        const size_t end = out.find("\r\n", start);
        // For the last piece end is npos. The count is then far larger than what remains, and
        // substr stops at the end of the text.
        const std::string piece = out.substr(start, end - start);
        // A piece that doesn't fit is accepted if its first blank is its last character, that is,
        // if it is a single word that couldn't be broken.
        EXPECT_TRUE(fits(piece) || piece.find(' ') == piece.size() - 1) << piece;
        joined += piece;
        ++lines;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    // At least three lines, so that the rule above was tried on real breaks and not on a text that
    // fitted anyway.
    EXPECT_GT(lines, 2);
    EXPECT_EQ(lines * line, height);
    // The pieces were joined without their CR LF, so equality proves that wrapping inserted line
    // ends and neither dropped nor moved a blank.
    EXPECT_EQ(text, joined);
    DestroyWindow(control);
}
} // namespace
