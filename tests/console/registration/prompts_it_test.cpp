// The road's three prompts on their own: what the files prompt lists and how it looks, the
// sizing of the files and resume prompts, and the insert-into prompt's lines, remembered
// choice, placement on the screen and its watch over the parent window and the connection.
#include "PromptAnswers.h"
#include "tests/console/ModalRun.h"
#include "tests/console/dialogs/DialogHostFixture.h"

#include "common/model/Process.h"
#include "console/panes/base/ConsoleDialog.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/PromptResumeDlg.h"
#include "console/registration/RegistrationHost.h"
#include "platform/ui/Profile.h"
#include "platform/ui/WindowPos.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>

namespace
{
// Builds the prompts as real windows and reads their controls back through the window handles, so
// what is checked is what the user would see. A test either calls Create and inspects the window
// directly, or runs DoModal with the answers queued beforehand, since DoModal blocks. Where a
// prompt may stay open or must end by itself, RunModal puts a deadline on it. The derived fixture
// adds a connected document with three rules and a parent window for the insert-into prompt.
// Prompt members such as texts, icon and topmost mode are set before the window is created.
class PromptsTest : public CDialogHostFixture
{
  protected:
    void SetUp() override
    {
        CDialogHostFixture::SetUp();
        EnsureTestGuiThread();
        SetProfileKey(CONSOLE_PROFILE_KEY);
    }
    // Events still queued by a prompt are run while the base fixture is intact, so none of them
    // arrives after its teardown.
    void TearDown() override
    {
        QvUi::ProcessGuiEvents(0);
        CDialogHostFixture::TearDown();
    }
    static QWidget* Control(HWND dialog, int id) { return GetWindowWidget(GetDlgItem(dialog, id)); }
    static QRect Place(HWND dialog, int id)
    {
        // A control that is not there yields an empty rectangle, so a comparison with a real place
        // fails instead of dereferencing null.
        QWidget* c = Control(dialog, id);
        return c ? c->geometry() : QRect();
    }
    static std::vector<std::string> Lines(HWND dialog)
    {
        std::vector<std::string> lines;
        // The files and resume prompts both give their list the id 1046. If the control is missing
        // or no list widget, the cast gives null and the result is an empty vector.
        auto* list = qobject_cast<QListWidget*>(Control(dialog, 1046));
        for (int i = 0; list && i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    static bool Pump(const std::function<bool()>& f) { return PumpUntil(f, 10000); }
};

TEST_F(PromptsTest, TheFilesPromptListsPathsWithItsTextsAndLook)
{
    CProcess process(42, "C:\\bin\\proc.exe");
    process.SetStatus(PROCESS_STATUS_RUNNING);
    std::string processText;
    ASSERT_TRUE(process.ToString(processText));
    CProcessImage file("C:\\bin\\file.exe");
    std::string fileText;
    ASSERT_TRUE(file.ToString(fileText));
    // Three kinds of entry: the string form of a process, that of an image, and a bare path. The
    // prompt has to reduce each to its path and keep the order.
    const std::vector<std::string> entries{processText, fileText, "C:\\plain\\path.exe"};
    const std::vector<std::string> shown{"C:\\bin\\proc.exe", "C:\\bin\\file.exe",
                                         "C:\\plain\\path.exe"};
    struct CCase
    {
        const char* name;
        std::string caption, above, below;
        BOOL warning;
        UINT icon;
        std::string wantCaption, wantAbove, wantIcon;
    };
    // An empty caption or text above keeps the template's own, and icon 0 keeps "#150". The
    // warning row also asks for icon 151 but expects "#149", because the warning flag wins over
    // the icon number.
    const CCase cases[] = {
        {"template", "", "", "", FALSE, 0, "Insert Files",
         "The following files will be inserted into...", "#150"},
        {"own texts", "Suspend processes", "Above", "Below", FALSE, 151, "Suspend processes",
         "Above", "#151"},
        {"warning", "", "Not found:", "Check.", TRUE, 151, "Insert Files", "Not found:", "#149"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPromptFilesDlg dialog(entries, 0);
        dialog.m_strCaption = c.caption;
        dialog.m_strTextAbove = c.above;
        dialog.m_strTextBelow = c.below;
        dialog.m_bWarning = c.warning;
        dialog.m_nIcon = c.icon;
        const HWND hwnd = dialog.Create();
        ASSERT_NE(0u, hwnd);
        EXPECT_EQ(shown, Lines(hwnd));
        EXPECT_EQ(c.wantCaption, GetWindowText(hwnd));
        EXPECT_EQ(c.wantAbove, GetWindowText(GetDlgItem(hwnd, IDC_PROMPT_TEXT)));
        // Unlike the caption and the text above, the text below has no default: an empty string
        // stays empty.
        EXPECT_EQ(c.below, GetWindowText(GetDlgItem(hwnd, IDC_PROMPT_BELOW)));
        EXPECT_EQ(c.wantIcon, Control(hwnd, IDC_PROMPT_ICON)->objectName().toStdString());
        EXPECT_EQ(c.warning != FALSE, Control(hwnd, IDC_PROMPT_TEXT)->font().bold());
    }
    // OK and Cancel end it with their ids.
    for (int button : {IDOK, IDCANCEL})
    {
        CPromptFilesDlg dialog(entries, 0);
        CPromptAnswers person;
        person.Answer(button);
        EXPECT_EQ(button, dialog.DoModal());
    }
}

// Bigger: the list grows with the window, the buttons keep their corner, the text below
// follows the list; the laid-out size is the least.
TEST_F(PromptsTest, TheListPromptsStretchTheirListAndKeepTheirButtonsInTheCorner)
{
    const std::vector<std::string> entries{"C:\\a.exe", "C:\\b.exe"};
    // Both prompts live outside the loop because the cases hold only their window handles, which
    // must stay valid through every round.
    CPromptFilesDlg files(entries, 0);
    files.m_strTextBelow = "below";
    CPromptResumeDlg resume(entries, 0);
    struct CCase
    {
        const char* name;
        HWND hwnd;
        std::vector<int> fixed; // controls that keep their place
        int below;
    };
    // Create runs while this table is built, so the text below must already be set. A zero in the
    // last column means the prompt has no such control and skips that check.
    const CCase cases[] = {
        {"files", files.Create(), {IDC_PROMPT_TEXT, IDC_PROMPT_ICON}, IDC_PROMPT_BELOW},
        {"resume", resume.Create(), {IDC_RESUME_TEXT, IDC_RESUME_INSERT}, 0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(0u, c.hwnd);
        QWidget* window = GetWindowWidget(c.hwnd);
        // The starting geometry is read only after the window is shown and its events are handled,
        // so the layout has settled.
        window->show();
        QvUi::ProcessGuiEvents(0);
        const QSize start = window->size();
        const QRect list = Place(c.hwnd, 1046);
        const QRect ok = Place(c.hwnd, IDOK), cancel = Place(c.hwnd, IDCANCEL);
        std::vector<QRect> fixed;
        for (int id : c.fixed)
            fixed.push_back(Place(c.hwnd, id));
        window->resize(start + QSize(120, 90));
        // Reaching the new size does not mean the children have been laid out, hence the further
        // round of events before their places are read.
        ASSERT_TRUE(Pump([&] { return window->size() == start + QSize(120, 90); }));
        QvUi::ProcessGuiEvents(0);
        EXPECT_EQ(list.topLeft(), Place(c.hwnd, 1046).topLeft());
        // The list takes the whole growth: one of 300 by 200 becomes 420 by 290, while its top
        // left corner stays put.
        EXPECT_EQ(list.size() + QSize(120, 90), Place(c.hwnd, 1046).size());
        EXPECT_EQ(ok.translated(120, 90), Place(c.hwnd, IDOK));
        EXPECT_EQ(cancel.translated(120, 90), Place(c.hwnd, IDCANCEL));
        for (size_t i = 0; i < c.fixed.size(); ++i)
            EXPECT_EQ(fixed[i], Place(c.hwnd, c.fixed[i])) << c.fixed[i];
        if (c.below)
        {
            // QRect::bottom() is top + height - 1, so the 1 leads to the first row under the list
            // and the 5 is the gap. A list at top 40 with height 100 has bottom 139, and the text
            // starts at 145.
            EXPECT_EQ(Place(c.hwnd, 1046).bottom() + 1 + 5, Place(c.hwnd, c.below).top());
            EXPECT_EQ(list.left(), Place(c.hwnd, c.below).left());
        }
        EXPECT_EQ(start, window->minimumSize()) << "no smaller than laid out";
    }
}

class InsertIntoPromptTest : public PromptsTest
{
  protected:
    // The rules are added on the host, so the document must load them again before GetRules can
    // show them. The assertion wrappers are needed because a fatal failure inside a helper returns
    // only from that helper.
    void SetUp() override
    {
        PromptsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Connect());
        for (const char* rule : {"Office", "Games", "Quarantine"})
            ASSERT_NO_FATAL_FAILURE(AddHostRule(rule));
        ASSERT_TRUE(m_doc->LoadRules());
        m_parent = RegisterWindow(new QWidget, "Parent", DefWindowProc);
    }
    void TearDown() override
    {
        // A test may have destroyed the parent itself, so the handle is checked first.
        if (IsWindow(m_parent))
            DestroyWindow(m_parent);
        PromptsTest::TearDown();
    }
    HWND m_parent = 0;
    IRegistrationHost m_host;
};

TEST_F(InsertIntoPromptTest, ItListsTheRulesAndPicksTheRememberedOne)
{
    std::vector<std::string> expected{"<All Program Files> list only", "<Quarantine>"};
    // The other rules follow in the reverse of the document's order. Quarantine is skipped here
    // because it already has its fixed second line.
    for (auto r = m_doc->GetRules().rbegin(); r != m_doc->GetRules().rend(); ++r)
        if ((*r)->GetName() != "Quarantine")
            expected.push_back((*r)->GetName());
    ASSERT_EQ(4u, expected.size());
    // What the host has remembered must name an allow rule; else "MyAllowRule" (not on this
    // host), else the host's first allow rule is proposed.
    std::string first;
    for (const auto& rule : m_doc->GetRules())
        if (first.empty() && rule->GetType() == RULE_TYPE_ALLOW)
            first = rule->GetName();
    ASSERT_FALSE(first.empty());
    const std::string section = std::string("TmpHostData\\") + m_doc->GetTitle();
    // "games" finds "Games", so case does not matter, but "gAm" shows that a part of the name is
    // not enough. "Quarantine" does exist on the host, yet is passed over because it is a block
    // rule.
    const struct
    {
        const char* remembered; // nullptr: nothing
        const char* chosen;
    } cases[] = {{nullptr, first.c_str()},     {"games", "Games"},         {"Office", "Office"},
                 {"gAm", first.c_str()},       {"Nothing", first.c_str()}, {"", first.c_str()},
                 {"Quarantine", first.c_str()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.remembered ? c.remembered : "nothing");
        // Each round starts without the entry, which keeps the "nothing" case distinct from a
        // stored empty string and from the previous round's value.
        DeleteProfileEntry(section, "InsertInto");
        if (c.remembered)
            WriteProfileString(section, "InsertInto", c.remembered);
        CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
        const HWND hwnd = dialog.Create();
        auto* rules = qobject_cast<QComboBox*>(Control(hwnd, IDC_INSERT_INTO_RULES));
        ASSERT_NE(nullptr, rules);
        std::vector<std::string> lines;
        for (int i = 0; i < rules->count(); ++i)
            lines.push_back(rules->itemText(i).toStdString());
        EXPECT_EQ(expected, lines);
        EXPECT_EQ(c.chosen, rules->currentText().toStdString());
        EXPECT_EQ(INSERT_INTO_TEXT, GetWindowText(GetDlgItem(hwnd, IDC_INSERT_INTO_TEXT)));
        EXPECT_EQ("Insert Files", GetWindowText(hwnd));
    }
    // A host without an allow rule proposes the list of program files only.
    for (const char* rule : {"Office", "Games"})
        ASSERT_EQ(0u, m_doc->RemoveRule(rule));
    // The last round left "Quarantine" remembered, which cannot be proposed, and with both allow
    // rules removed only the two fixed lines remain.
    CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
    const HWND hwnd = dialog.Create();
    auto* rules = qobject_cast<QComboBox*>(Control(hwnd, IDC_INSERT_INTO_RULES));
    ASSERT_NE(nullptr, rules);
    EXPECT_EQ(2, rules->count());
    EXPECT_EQ("<All Program Files> list only", rules->currentText().toStdString());
}

TEST_F(InsertIntoPromptTest, OKGivesTheNameAndRemembersAnAllowRule)
{
    // The rows depend on their order: the first stores "Office", and the next two must leave it
    // untouched. The program files line gives an empty rule name.
    const struct
    {
        const char* line;
        const char* name;
        const char* remembered;
    } cases[] = {
        {"Office", "Office", "Office"},
        {"<Quarantine>", "Quarantine", "Office"}, // a block rule is not remembered
        {"<All Program Files> list only", "", "Office"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose(c.line));
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(c.name, dialog.m_strRule);
        EXPECT_EQ(c.remembered, m_host.GetInsertIntoRule(*m_doc));
    }
    // Nothing chosen: told, and the prompt stays.
    CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
    CPromptAnswers person;
    // The prompt always preselects a line, so the empty state has to be forced: index -1 clears a
    // combo box's selection.
    person.Answer(
        IDOK, [](HWND hwnd)
        { qobject_cast<QComboBox*>(Control(hwnd, IDC_INSERT_INTO_RULES))->setCurrentIndex(-1); });
    // OK must not close the prompt here, so DoModal would not return by itself. The deadline
    // result tells "still open" apart from IDOK and IDCANCEL.
    const LRESULT result = RunModal([&] { return dialog.DoModal(); },
                                    [&] { return dialog.GetSafeHwnd(); }, [&](HWND) {}, 3000);
    EXPECT_EQ(MODAL_DEADLINE_RESULT, result) << "it stayed open";
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Please select a rule from the list!", m_boxes.Calls()[0].text);
}

// Topmost mode: centred on the point and kept on the primary screen.
TEST_F(InsertIntoPromptTest, TopmostItIsPlacedOnTheScreenAroundThePoint)
{
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(sw, 0);
    // On a 1920 by 1080 screen with a 400 by 300 prompt, the middle point 960, 540 gives left 760
    // and top 390. The point 1970, 1130 lies outside and gives 1520 and 780. Centring on 0, 0
    // would give -200 and -150, so both become 0.
    const struct
    {
        POINT at;
        int x, y; // -1: centred, -2: against the far edge
    } cases[] = {
        {{0, 0}, 0, 0},
        {{sw / 2, sh / 2}, -1, -1},
        {{sw + 50, sh + 50}, -2, -2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at.x);
        CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
        dialog.m_bTopmost = TRUE;
        dialog.m_ptPosition = c.at;
        const HWND hwnd = dialog.Create();
        RECT r;
        ASSERT_TRUE(GetWindowRect(hwnd, &r));
        const int w = r.right - r.left, h = r.bottom - r.top;
        EXPECT_EQ(c.x == -1 ? c.at.x - w / 2 : c.x == -2 ? sw - w : c.x, r.left);
        EXPECT_EQ(c.y == -1 ? c.at.y - h / 2 : c.y == -2 ? sh - h : c.y, r.top);
        EXPECT_NE(0u, GetWindowExStyle(hwnd) & WS_EX_TOPMOST);
    }
}

// Topmost mode watches its parent and the connection: once either is gone it ends by
// itself, closing the new-rule dialog it may have open.
TEST_F(InsertIntoPromptTest, TopmostItEndsOnceItsParentOrTheConnectionIsGone)
{
    {
        // The window of the program that asked is gone (its handle names no window now).
        const HWND gone = m_parent;
        DestroyWindow(gone);
        CPromptInsertIntoDlg dialog(*m_doc, m_host, gone);
        dialog.m_bTopmost = TRUE;
        // The callback does nothing, so IDCANCEL can only come from the prompt's own watch.
        const LRESULT result = RunModal([&] { return dialog.DoModal(); },
                                        [&] { return dialog.GetSafeHwnd(); }, [](HWND) {});
        EXPECT_EQ(IDCANCEL, result);
        // Without topmost mode nothing watches: the prompt waits for the person.
        CPromptInsertIntoDlg waiting(*m_doc, m_host, gone);
        EXPECT_EQ(MODAL_DEADLINE_RESULT,
                  RunModal([&] { return waiting.DoModal(); }, [&] { return waiting.GetSafeHwnd(); },
                           [](HWND) {}, 1000));
    }
    // The connection goes while the new-rule dialog is open: both end.
    m_parent = RegisterWindow(new QWidget, "Parent", DefWindowProc);
    // This parent is alive, which leaves the lost connection as the only reason to end.
    CPromptInsertIntoDlg dialog(*m_doc, m_host, m_parent);
    dialog.m_bTopmost = TRUE;
    bool childClosed = false;
    HWND child = 0;
    // The person opens New...; once its dialog is up the connection goes.
    QTimer watch;
    // The first tick that finds the child's window keeps its handle and disconnects; later ticks
    // wait for that handle to die. The handle is copied because the prompt clears m_pChildDlg. The
    // timer is declared after all it captures, so it is destroyed before them.
    QObject::connect(&watch, &QTimer::timeout,
                     [&]
                     {
                         if (!child && dialog.m_pChildDlg &&
                             IsWindow(dialog.m_pChildDlg->GetWindow()))
                         {
                             child = dialog.m_pChildDlg->GetWindow();
                             m_doc->Disconnect(TRUE);
                         }
                         else if (child && !IsWindow(child))
                             childClosed = true;
                     });
    // Started before RunModal, which blocks; the ticks then arrive from within the running message
    // loops.
    watch.start(5);
    const LRESULT result =
        RunModal([&] { return dialog.DoModal(); }, [&] { return dialog.GetSafeHwnd(); },
                 [&](HWND hwnd) {
                     // SendMessage returns only once the command has been handled, and that
                     // command opens another dialog. The zero timer lets this callback return
                     // first.
                     QTimer::singleShot(0, [hwnd]
                                        { SendMessage(hwnd, WM_COMMAND, IDC_INSERT_INTO_NEW, 0); });
                 });
    EXPECT_EQ(IDCANCEL, result);
    // DoModal can return before the next tick has noticed the closed child, so events are pumped
    // until the flag is set.
    EXPECT_TRUE(Pump([&] { return childClosed; }));
    EXPECT_EQ(nullptr, dialog.m_pChildDlg);
}
} // namespace
