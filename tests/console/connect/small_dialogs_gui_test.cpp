// The console's small dialogs and controls: the file-name pattern dialog (its titles, what OK
// refuses without regular expressions, help by button and F1), the shield-mode choice of the
// setup's last page, the list box that scrolls sideways to its widest line, and the keys of
// a dialog inside a form (Ctrl+Tab to the form's tabs, the frames' keys, typing and Tab
// left to the controls).
#include "console/panes/base/FormChildDialog.h"
#include "console/panes/connect/FilenamePatternDlg.h"
#include "console/panes/connect/FinishDlg.h"
#include "console/panes/connect/HorzListBox.h"
#include "console/panes/dialogs/DialogControls.h"
#include "platform/shell/ShellLaunch.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "tests/console/ConsoleTestInstall.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// The tests create a dialog or list box behind a window handle, reach its Qt widgets by control
// id, drive them by clicks, keys or direct calls, and compare the outcome with case tables or
// fixed values. The fixture holds the current window in m_hwnd; the control lookup reads it at
// each call and TearDown closes it, so a test stores a new handle there before it asks for a
// control. Expected widths come from the widget's own font, so no pixel width of a text is fixed.
// The last part nests a form dialog in tabs and two frames and counts which level takes a key.
constexpr UINT INFO = MB_OK | MB_ICONINFORMATION;
// The seven characters named here are the ones the case table expects to be refused. The wildcards
// * and ? are not among them. The comparison is exact, so the space before the first blank line
// and the final line break count.
const std::string PATTERN_REFUSAL =
    "A file name cannot contain any of the following characters:\n\\ / : \" < > | \n\nIf you "
    "need to use wildcards, please use regular expressions.\n";

// The members are constructed before SetUp and destroyed after TearDown, so the message box
// recorder is still there when TearDown closes a window.
class SmallDialogsTest : public ::testing::Test
{
  protected:
    // Qt widgets may only be made on the GUI thread, so this runs before a test body creates its
    // first window.
    void SetUp() override { EnsureTestGuiThread(); }
    void TearDown() override
    {
        // OK and Cancel close a window without clearing m_hwnd, hence the IsWindow test. A window
        // left open, for example by an ASSERT that ended the test early, is closed here.
        if (m_hwnd && IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
    }
    // T must be the widget's real class or a base of it; for another class the cast gives null,
    // and most callers use the result directly.
    template <class T> T* Control(int id) const
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }

    CTempMachine m_machine;
    CRecordingMessageBoxService m_boxes;
    HWND m_hwnd = 0;
};

TEST_F(SmallDialogsTest, ThePatternDialogRefusesFileNameCharactersWithoutRegularExpressions)
{
    struct CCase
    {
        const char* pattern;
        BOOL regExp;
        bool refused;
    };
    // Each row gets its own dialog. "a:b" is refused with one message box as a plain name, but
    // closes the dialog and is stored as a regular expression. The rows "*.cmd", "?" and the empty
    // text are accepted without regular expressions too.
    const CCase cases[] = {
        {"notepad.exe", FALSE, false},
        {"a:b", FALSE, true},
        {"a:b", TRUE, false},
        {"c\\x", FALSE, true},
        {"c/x", FALSE, true},
        {"say\"hi\"", FALSE, true},
        {"<x", FALSE, true},
        {"x>", FALSE, true},
        {"a|b", FALSE, true},
        {"a|b", TRUE, false},
        {"*.cmd", FALSE, false},
        {"?", FALSE, false},
        {"", FALSE, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pattern + std::string(c.regExp ? " (regular expression)" : ""));
        CFilenamePatternDlg dialog(0);
        m_hwnd = dialog.Create();
        ASSERT_NE(0u, m_hwnd);
        Control<QLineEdit>(IDC_PATTERN_TEXT)->setText(c.pattern);
        Control<QCheckBox>(IDC_PATTERN_REGEXP)->setChecked(c.regExp);
        // The recorder lives for the whole test. Without this, the second refused row would find
        // two calls where exactly one is expected.
        m_boxes.Clear();
        Control<QAbstractButton>(IDOK)->click();
        const auto calls = m_boxes.Calls();
        if (c.refused)
        {
            EXPECT_TRUE(IsWindow(m_hwnd));
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(PATTERN_REFUSAL, calls[0].text);
            EXPECT_EQ(INFO, calls[0].type);
            // A refused dialog stays open, so it is closed here, while its object still exists and
            // before the next row overwrites m_hwnd. The checks after the branch are for accepted
            // input only.
            DestroyWindow(m_hwnd);
            continue;
        }
        EXPECT_FALSE(IsWindow(m_hwnd));
        EXPECT_TRUE(calls.empty());
        // The window is gone by now, so OK must have copied the fields into these members before
        // closing.
        EXPECT_EQ(c.pattern, dialog.m_strPattern);
        EXPECT_EQ(c.regExp, dialog.m_bRegExp);
    }
}

TEST_F(SmallDialogsTest, ThePatternDialogShowsItsModeAndPresetAndCallsItsHelp)
{
    CConsoleInstall install{m_machine};
    // The help is written with topic 5 before any dialog asks for it. The returned text is the
    // base to which the expected page path is added below.
    const std::string help = install.WriteHelp({5});
    CRecordingProgramStarter starter;
    for (BOOL edit : {FALSE, TRUE})
    {
        CFilenamePatternDlg dialog(0);
        // The members are set before Create, which fills the controls from them. Only the edit
        // mode changes between the two rounds, so the caption must follow it while the label,
        // pattern and check box stay the same.
        dialog.m_bEditMode = edit;
        dialog.m_strPattern = "^cmd\\.exe$";
        dialog.m_bRegExp = TRUE;
        m_hwnd = dialog.Create();
        EXPECT_EQ(edit ? "Edit file name pattern" : "New file name pattern", GetWindowText(m_hwnd));
        EXPECT_EQ("Enter a file name pattern:",
                  Control<QLabel>(IDC_PATTERN_LABEL)->text().toStdString());
        EXPECT_EQ("^cmd\\.exe$", Control<QLineEdit>(IDC_PATTERN_TEXT)->text().toStdString());
        EXPECT_TRUE(Control<QCheckBox>(IDC_PATTERN_REGEXP)->isChecked());
        EXPECT_EQ("Use regular expressions",
                  Control<QCheckBox>(IDC_PATTERN_REGEXP)->text().toStdString());
        DestroyWindow(m_hwnd);
    }
    // Help by the button and by F1 in the pattern field: the dialog's own topic.
    CFilenamePatternDlg dialog(0);
    m_hwnd = dialog.Create();
    QWidget* window = GetWindowWidget(m_hwnd);
    window->show();
    window->activateWindow();
    // A widget gets the keyboard focus only in an active window, so the test waits here before it
    // focuses the field and presses F1.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Control<QAbstractButton>(IDC_PATTERN_HELP)->click();
    QLineEdit* pattern = Control<QLineEdit>(IDC_PATTERN_TEXT);
    pattern->setFocus();
    QTest::keyClick(pattern, Qt::Key_F1);
    const auto starts = starter.Starts();
    // One start comes from the button and one from F1. Both must have the same page as their last
    // argument.
    ASSERT_EQ(2u, starts.size());
    for (const auto& start : starts)
        EXPECT_EQ(help + "/context/5.html", start.back());
    EXPECT_TRUE(IsWindow(m_hwnd)) << "help leaves the dialog open";
    // Cancel keeps the caller's values.
    dialog.m_strPattern = "kept";
    // The field and the member now differ, "changed" against "kept", so a Cancel that copied the
    // field would show in the last check.
    pattern->setText("changed");
    Control<QAbstractButton>(IDCANCEL)->click();
    EXPECT_FALSE(IsWindow(m_hwnd));
    EXPECT_EQ("kept", dialog.m_strPattern);
}

TEST_F(SmallDialogsTest, TheShieldChoiceIsExchangedWithItsRadioButtons)
{
    // The page the choice is embedded in.
    auto* page = new QWidget;
    page->resize(420, 220);
    // CFinishDlg takes its parent as a window handle, so the plain Qt widget is registered to get
    // one.
    const HWND pageHwnd = RegisterWindow(page, "WizardPage", nullptr);
    ASSERT_NE(0u, pageHwnd);
    struct CCase
    {
        int preset;
        bool off, on;
        int clicked; // 0: none
        int read;
    };
    // The first two rows read an untouched preset back; the last two click the opposite button. In
    // the third, the preset On checks the On button, the click moves the choice to Off, and
    // FINISH_SHIELD_OFF is read.
    const CCase cases[] = {
        {FINISH_SHIELD_ON, false, true, 0, FINISH_SHIELD_ON},
        {FINISH_SHIELD_OFF, true, false, 0, FINISH_SHIELD_OFF},
        {FINISH_SHIELD_ON, false, true, IDC_FINISH_OFF, FINISH_SHIELD_OFF},
        {FINISH_SHIELD_OFF, true, false, IDC_FINISH_ON, FINISH_SHIELD_ON},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.preset);
        CFinishDlg choice(pageHwnd);
        // The preset must be in place before Create, since the checked button is taken from it.
        choice.m_nChoice = c.preset;
        m_hwnd = choice.Create();
        ASSERT_NE(0u, m_hwnd);
        QWidget* dialog = GetWindowWidget(m_hwnd);
        EXPECT_EQ(page, dialog->parentWidget()) << "a child of the page";
        EXPECT_FALSE(dialog->isWindow());
        EXPECT_EQ(c.off, Control<QRadioButton>(IDC_FINISH_OFF)->isChecked());
        EXPECT_EQ(c.on, Control<QRadioButton>(IDC_FINISH_ON)->isChecked());
        if (c.clicked)
            Control<QRadioButton>(c.clicked)->click();
        // UpdateData(TRUE) copies the buttons' state into m_nChoice. It needs the window, so it
        // comes before DestroyWindow.
        ASSERT_TRUE(choice.UpdateData(TRUE));
        EXPECT_EQ(c.read, choice.m_nChoice);
        // The value read above could be right with both buttons checked, so the buttons themselves
        // are tested for excluding each other.
        EXPECT_FALSE(Control<QRadioButton>(IDC_FINISH_OFF)->isChecked() &&
                     Control<QRadioButton>(IDC_FINISH_ON)->isChecked());
        DestroyWindow(m_hwnd);
    }
    CFinishDlg fresh(pageHwnd);
    // With no preset given, the choice starts as On.
    EXPECT_EQ(FINISH_SHIELD_ON, fresh.m_nChoice);
    m_hwnd = fresh.Create();
    EXPECT_EQ("Off", Control<QRadioButton>(IDC_FINISH_OFF)->text().toStdString());
    EXPECT_EQ("On", Control<QRadioButton>(IDC_FINISH_ON)->text().toStdString());
    EXPECT_EQ("Select 'Off' if you only want Quillorvane to monitor process activity, without "
              "blocking any process.\n\nSelect 'On' if you want Quillorvane to start blocking "
              "processes not specifically allowed by the current configuration.",
              Control<QLabel>(IDC_FINISH_TEXT)->text().toStdString());
    DestroyWindow(m_hwnd);
    // The child is closed before its page. The handle is cleared so that TearDown has nothing left
    // to do, while the page needs its own DestroyWindow because m_hwnd never held it.
    m_hwnd = 0;
    DestroyWindow(pageHwnd);
}

// A dialog with one list box of each kind.
constexpr UINT IDD_TEST_LISTS = 9301;
constexpr int IDC_PLAIN_LIST = 9302;
constexpr int IDC_TABBED_LIST = 9303;
constexpr int IDC_SORTED_LIST = 9304;
// Several tests call this, and the template stays registered between them in one process; the
// check keeps it from being registered twice.
void RegisterListsTemplate()
{
    if (HasDialogTemplate(IDD_TEST_LISTS))
        return;
    CDialogTemplate t;
    t.caption = "Lists";
    t.width = 300;
    t.height = 380;
    // The boxes differ only in style: none, tab stops, sorting. Each is 110 high with a gap of 10,
    // so the last ends at 360, inside the dialog's 380.
    t.controls = {HorzListBoxControl(IDC_PLAIN_LIST, 10, 10, 200, 110),
                  HorzListBoxControl(IDC_TABBED_LIST, 10, 130, 200, 110, LBS_USETABSTOPS),
                  HorzListBoxControl(IDC_SORTED_LIST, 10, 250, 200, 110, LBS_SORT)};
    RegisterDialogTemplate(IDD_TEST_LISTS, t);
}

TEST_F(SmallDialogsTest, TheListBoxScrollsSidewaysToItsWidestLine)
{
    RegisterListsTemplate();
    // The handler returns 0 to every message and does nothing else, so the list boxes are changed
    // only by the test.
    m_hwnd = CreateDialogHandler(
        IDD_TEST_LISTS, 0, [](CWindowMessage&) -> LRESULT { return 0; }, 0);
    ASSERT_NE(0u, m_hwnd);
    CHorzListBox list(GetDlgItem(m_hwnd, IDC_PLAIN_LIST));
    ASSERT_TRUE(list.IsValid());
    auto* widget = Control<QListWidget>(IDC_PLAIN_LIST);
    const QFontMetrics metrics(widget->font());
    // A line's width is its text advance plus a margin of 6 pixels.
    const auto width = [&](const char* text) { return metrics.horizontalAdvance(text) + 6; };
    const std::string wide(80, 'W');
    // The range is a lambda because it must be read anew after each step; the page width is read
    // once, as the test does not resize the box.
    const auto range = [&] { return widget->horizontalScrollBar()->maximum(); };
    const int page = widget->viewport()->width();

    // The result is the new line's index for adding and inserting, the number of lines left for
    // deleting, and LB_ERR for an index that does not exist.
    struct CStep
    {
        const char* name;
        std::function<int()> act;
        int result;
        std::vector<int> widths;
        int extent;
    };
    // The rows build on each other and cannot be reordered. After the insert the lines are medium,
    // short, wide. Deleting index 1 removes the short one and returns 2; deleting index 1 again
    // removes the wide one, returns 1, and the extent falls to the medium line's width. The calls
    // run only in the loop below, not when the table is built.
    const CStep steps[] = {
        {"a short line",
         [&] { return list.AddString("short"); },
         0,
         {width("short")},
         width("short")},
        {"a line wider than the box",
         [&] { return list.AddString(wide); },
         1,
         {width("short"), width(wide.c_str())},
         width(wide.c_str())},
        {"inserted first: the widths move up",
         [&] { return list.InsertString(0, "medium line"); },
         0,
         {width("medium line"), width("short"), width(wide.c_str())},
         width(wide.c_str())},
        {"a bad index",
         [&] { return list.InsertString(9, "x"); },
         LB_ERR,
         {width("medium line"), width("short"), width(wide.c_str())},
         width(wide.c_str())},
        {"deleting a narrower line keeps the range",
         [&] { return list.DeleteString(1); },
         2,
         {width("medium line"), width(wide.c_str())},
         width(wide.c_str())},
        {"deleting the widest shrinks it to the next widest",
         [&] { return list.DeleteString(1); },
         1,
         {width("medium line")},
         width("medium line")},
        {"deleting a line that is not there",
         [&] { return list.DeleteString(5); },
         LB_ERR,
         {width("medium line")},
         width("medium line")},
        {"the last line gone", [&] { return list.DeleteString(0); }, 0, {}, 0},
    };
    for (const CStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.result, step.act());
        EXPECT_EQ(step.widths, list.GetItemWidths());
        EXPECT_EQ(step.extent, list.GetHorizontalExtent());
        // The scroll bar covers just the part that does not fit: an extent of 500 in a page of 190
        // gives a maximum of 310, and a line narrower than the page gives 0.
        EXPECT_EQ(std::max(0, step.extent - page), range());
        EXPECT_EQ(list.GetCount(), static_cast<int>(list.GetItemWidths().size()));
    }
    // The first measurement set one stop of 2 dialog units.
    const int average =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
         1) /
        2;
    // A dialog unit is a quarter of the average character width, and the added 2 rounds to the
    // nearest pixel. With an average of 7 the stop is (2 * 7 + 2) / 4 = 4.
    EXPECT_EQ(std::vector<int>{(2 * average + 2) / 4}, list.GetTabStops());
    // Emptied: nothing to scroll.
    list.AddString(wide);
    // The measurements must go with the lines; a leftover extent would keep an empty box
    // scrollable.
    list.ResetContent();
    EXPECT_EQ(0, list.GetHorizontalExtent());
    EXPECT_TRUE(list.GetItemWidths().empty());
}

TEST_F(SmallDialogsTest, ASortedListBoxAddsEachLineAtItsPlace)
{
    RegisterListsTemplate();
    m_hwnd = CreateDialogHandler(
        IDD_TEST_LISTS, 0, [](CWindowMessage&) -> LRESULT { return 0; }, 0);
    CHorzListBox list(GetDlgItem(m_hwnd, IDC_SORTED_LIST));
    ASSERT_TRUE(list.IsValid());
    auto* widget = Control<QListWidget>(IDC_SORTED_LIST);
    const QFontMetrics metrics(widget->font());
    const auto width = [&](const std::string& text)
    { return metrics.horizontalAdvance(QString::fromStdString(text)) + 6; };
    struct CCase
    {
        const char* line;
        int index;
        std::vector<std::string> lines;
    };
    // Each row adds one line to those of the row before. "Zed" goes after "mike", although a
    // capital Z comes before a small m in plain character order.
    const CCase cases[] = {
        {"mike", 0, {"mike"}},
        {"Zed", 1, {"mike", "Zed"}},
        {"amy", 0, {"amy", "mike", "Zed"}},
        {"Bob", 1, {"amy", "Bob", "mike", "Zed"}},          // case does not count
        {"MIKE", 3, {"amy", "Bob", "mike", "MIKE", "Zed"}}, // after its equal
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.index, list.AddString(c.line));
        std::vector<std::string> shown;
        std::vector<int> widths;
        for (int i = 0; i < list.GetCount(); ++i)
        {
            std::string text;
            ASSERT_TRUE(list.GetText(i, &text));
            shown.push_back(text);
            // The width is computed from the text found at this index, so a width stored at the
            // wrong place shows up even when the lines themselves are in order.
            widths.push_back(width(text));
        }
        EXPECT_EQ(c.lines, shown);
        // The widths follow their lines.
        EXPECT_EQ(widths, list.GetItemWidths());
    }
    // An insert at an index stays where it was put.
    EXPECT_EQ(0, list.InsertString(0, "zz"));
    std::string first;
    ASSERT_TRUE(list.GetText(0, &first));
    // By sorting, "zz" would come last, after "Zed" at index 5. Finding it at 0 shows that
    // InsertString does not sort.
    EXPECT_EQ("zz", first);
}

TEST_F(SmallDialogsTest, TabbedLinesAreMeasuredWithTheTabStops)
{
    RegisterListsTemplate();
    m_hwnd = CreateDialogHandler(
        IDD_TEST_LISTS, 0, [](CWindowMessage&) -> LRESULT { return 0; }, 0);
    CHorzListBox list(GetDlgItem(m_hwnd, IDC_TABBED_LIST));
    auto* widget = Control<QListWidget>(IDC_TABBED_LIST);
    const QFontMetrics metrics(widget->font());
    // The advance of the 52 letters divided by 26 is twice the average width; adding 1 before
    // halving rounds it. An advance of 364 gives 14, then 15 / 2 = 7.
    const int average =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
         1) /
        2;
    // With an average of 7, 200 units become 1402 / 4 = 350 pixels, 100 become 175 and 40 become
    // 70.
    const auto stop = [&](int du) { return (du * average + 2) / 4; };
    list.AddString("a\tb");
    // The line was added before this call, so its width is right only if setting the stops
    // measures the existing lines again.
    ASSERT_TRUE(list.SetTabStops({200}));
    EXPECT_EQ(std::vector<int>{stop(200)}, list.GetTabStops());
    // The line measured anew: "a", to the stop, "b".
    EXPECT_EQ(stop(200) + metrics.horizontalAdvance("b") + 6, list.GetItemWidths().at(0));
    // Tabs past the stop go on at its spacing.
    list.AddString("x\t\tyz");
    // With a stop at 350, the first tab leads to 350 and the second to 700, where "yz" begins.
    EXPECT_EQ(2 * stop(200) + metrics.horizontalAdvance("yz") + 6, list.GetItemWidths().at(1));
    EXPECT_EQ(2 * stop(200) + metrics.horizontalAdvance("yz") + 6, list.GetHorizontalExtent());
    // Several stops: each in turn, then the last spacing.
    ASSERT_TRUE(list.SetTabStops({40, 100}));
    // Now the first tab leads to stop(40) and the second to stop(100), 70 and 175 in the example,
    // so "yz" starts at 175 instead of 700.
    EXPECT_EQ(stop(100) + metrics.horizontalAdvance("yz") + 6, list.GetItemWidths().at(1));
    EXPECT_EQ(stop(40) + metrics.horizontalAdvance("b") + 6, list.GetItemWidths().at(0));
    // The extent must shrink too when new stops make the widest line narrower.
    EXPECT_EQ(stop(100) + metrics.horizontalAdvance("yz") + 6, list.GetHorizontalExtent());
    // An empty list of stops is refused.
    EXPECT_FALSE(list.SetTabStops({}));
}

// ---- keys of a dialog inside a form ------------------------------------------------------

constexpr UINT IDD_TEST_FORM_CHILD = 9311;
constexpr int IDC_CHILD_EDIT = 9312;
constexpr int IDC_CHILD_NOTES = 9313;
constexpr int IDC_CHILD_OTHER = 9314;
void RegisterFormChildTemplate()
{
    if (HasDialogTemplate(IDD_TEST_FORM_CHILD))
        return;
    CDialogTemplate t;
    t.width = 300;
    t.height = 200;
    // Being a child without a caption bar lets the dialog sit inside the form's page.
    t.child = true;
    t.captionBar = false;
    // The middle field is a QPlainTextEdit because that widget would insert a tab as text. The key
    // cases use it to show that Ctrl+Tab gets past it, and expect a plain Tab in the first field
    // to lead to it.
    t.controls = {EditControl(IDC_CHILD_EDIT, 10, 10, 200),
                  CustomControl(IDC_CHILD_NOTES, "Edit", 10, 40, 200, 80,
                                [](QWidget* parent) -> QWidget*
                                { return new QPlainTextEdit(parent); }),
                  EditControl(IDC_CHILD_OTHER, 10, 130, 200)};
    RegisterDialogTemplate(IDD_TEST_FORM_CHILD, t);
}

// A frame that takes F6 and counts what it took.
class CKeyFrame : public QMainWindow
{
  public:
    int taken = 0;

  protected:
    void keyPressEvent(QKeyEvent* key) override
    {
        if (key->key() == Qt::Key_F6)
        {
            ++taken;
            // An accepted key is not passed on to the parent widget, so when the inner frame takes
            // F6 the outer one must not count it.
            key->accept();
            return;
        }
        QMainWindow::keyPressEvent(key);
    }
};

// The dialog's own handling takes F2.
class CTestFormChild : public CFormChildDialog
{
  public:
    // The registering function is handed to the base class along with the template id, not called
    // here.
    explicit CTestFormChild(HWND parent)
        : CFormChildDialog(IDD_TEST_FORM_CHILD, RegisterFormChildTemplate, parent)
    {
    }
    int ownKeys = 0;

  protected:
    void OnInitDialog() override {}
    BOOL OnCommand(WORD) override { return FALSE; }
    // TRUE means the key is used up. Returning FALSE for the others leaves them to the form, the
    // frames and the controls.
    BOOL PreTranslateDialog(QKeyEvent& key) override
    {
        if (key.key() != Qt::Key_F2)
            return FALSE;
        ++ownKeys;
        return TRUE;
    }
};

TEST_F(SmallDialogsTest, AFormsChildDialogOffersItsKeysToTheFormAndTheFrames)
{
    // outer frame > inner frame > tabs > page > the dialog
    CKeyFrame outer;
    // Only the outer frame is a local object; the widgets below it get it as their ancestor and
    // are deleted with it.
    auto* inner = new CKeyFrame;
    outer.setCentralWidget(inner);
    auto* tabs = new QTabWidget;
    inner->setCentralWidget(tabs);
    auto* page = new QWidget;
    tabs->addTab(page, "General");
    // The second tab holds a field that could take the focus, so the test can tell whether the
    // focus went to the tab bar or into the new page.
    tabs->addTab(new QLineEdit, "Process Mask");
    outer.resize(400, 300);
    const HWND pageHwnd = RegisterWindow(page, "FormPage", nullptr);
    CTestFormChild dialog(pageHwnd);
    m_hwnd = dialog.Create();
    ASSERT_NE(0u, m_hwnd);
    GetWindowWidget(m_hwnd)->show();
    outer.show();
    outer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&outer));
    auto* edit = Control<QLineEdit>(IDC_CHILD_EDIT);
    auto* notes = Control<QPlainTextEdit>(IDC_CHILD_NOTES);

    struct CCase
    {
        const char* name;
        QWidget* from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;              // the tab shown afterwards
        const QWidget* focus; // the widget with the focus afterwards (nullptr: the tab bar)
        int innerTaken, outerTaken, ownKeys;
        const char* editText;
    };
    // The three counts are for one key alone. F6 gives 1, 0, 0, as the inner frame stops it; F2
    // gives 0, 0, 1, as the dialog uses it before either frame; Ctrl+Tab and typing give 0 in all
    // three.
    const CCase cases[] = {
        {"Ctrl+Tab in the edit switches the form's tab", edit, Qt::Key_Tab, Qt::ControlModifier, 1,
         nullptr, 0, 0, 0, ""},
        {"also from a field that would take a tab itself", notes, Qt::Key_Tab, Qt::ControlModifier,
         1, nullptr, 0, 0, 0, ""},
        {"the innermost frame takes its key first", edit, Qt::Key_F6, Qt::NoModifier, 0, edit, 1, 0,
         0, ""},
        {"the dialog's own handling comes before all", edit, Qt::Key_F2, Qt::NoModifier, 0, edit, 0,
         0, 1, ""},
        {"typing reaches the field", edit, Qt::Key_A, Qt::NoModifier, 0, edit, 0, 0, 0, "a"},
        {"Tab moves on to the next control", edit, Qt::Key_Tab, Qt::NoModifier, 0, notes, 0, 0, 0,
         ""},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts from the first tab with empty fields and zero counts. After a Ctrl+Tab
        // row the second tab is shown, and the dialog's fields, hidden with their page, could not
        // take the focus.
        tabs->setCurrentIndex(0);
        edit->clear();
        notes->clear();
        inner->taken = outer.taken = dialog.ownKeys = 0;
        c.from->setFocus();
        // The key is sent only once the field really has the focus, as the focus expected
        // afterwards depends on where it started.
        ASSERT_TRUE(PumpUntil([&] { return c.from->hasFocus(); }));
        QTest::keyClick(c.from, c.key, c.modifiers);
        EXPECT_EQ(c.tab, tabs->currentIndex());
        // With no widget named, the focus must be inside the tab widget but neither in the first
        // page nor on the second tab's field, which leaves the tab bar.
        if (c.focus)
            EXPECT_EQ(c.focus, QApplication::focusWidget());
        else
            EXPECT_TRUE(tabs->isAncestorOf(QApplication::focusWidget()) &&
                        !page->isAncestorOf(QApplication::focusWidget()) &&
                        tabs->currentWidget() != QApplication::focusWidget());
        EXPECT_EQ(c.innerTaken, inner->taken);
        EXPECT_EQ(c.outerTaken, outer.taken);
        EXPECT_EQ(c.ownKeys, dialog.ownKeys);
        EXPECT_EQ(c.editText, edit->text().toStdString());
        // Neither Ctrl+Tab pressed in this field nor a Tab that moves into it may leave a tab
        // character behind.
        EXPECT_TRUE(notes->toPlainText().isEmpty());
    }
    // The outer frame is a local and takes the page with it when the test body ends, before
    // TearDown runs, so the dialog is closed here while its page still exists.
    DestroyWindow(m_hwnd);
    m_hwnd = 0;
}
} // namespace
