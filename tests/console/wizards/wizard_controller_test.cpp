// The wizards' state machine, page by page: where Back and Next lead, what they validate,
// what Finish and Cancel ask, the buttons' states, the default button under Enter and the
// focus when a focused button is disabled. The view records what would happen to the
// windows and behaves as the dialog's buttons do (a disabled or hidden button cannot take
// the focus; a focused button that is disabled loses it).
#include "console/panes/wizards/WizardController.h"
#include "console/panes/wizards/WizardIds.h"

#include <gtest/gtest.h>

#include <cctype>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using CLog = std::vector<std::string>;

// Empties the log as it reads it, so that a second call returns what happened since the first.
// With entries "next0" and "kill0" it gives "next0 kill0"; an empty log gives an empty string,
// which is what a step that must touch nothing expects.
std::string Joined(CLog& log)
{
    std::ostringstream out;
    for (size_t i = 0; i < log.size(); ++i)
        out << (i ? " " : "") << log[i];
    log.clear();
    return out.str();
}

// Stands in for the dialog under CWizardController. Calls on pages, the caption and the sheet's
// data go to the log as text; buttons and focus are kept as real state, because the controller
// reads them back through the const queries before it decides what to do next.
class CRecordingView : public IWizardView
{
  public:
    struct CButton
    {
        // Buttons begin enabled and shown, so an expected "bNf" after Start proves that the
        // controller itself switched Back and Finish off. Under kPages the same start reads "BN",
        // since nothing is switched there.
        bool enabled = true;
        bool shown = true;
        bool isDefault = false;
        int place = 0; // buttons with one place lie on one another
    };

    // The view and the scripted pages write to one log, which is what lets a row check the order
    // between a window call and a page's handler, as in "create1 oncreate1". The log is held by
    // reference and must outlive both.
    explicit CRecordingView(CLog& log) : m_log(log)
    {
        // These four entries are the whole set of buttons. The places differ, so no button lies on
        // another until a test changes that. The methods below that use at() throw for an id
        // outside this set, while HasButton and HasFocus simply answer false.
        m_buttons[ID_WIZBACK].place = 1;
        m_buttons[ID_WIZNEXT].place = 2;
        m_buttons[ID_WIZFINISH].place = 3;
        m_buttons[IDCANCEL].place = 4;
    }

    BOOL CreatePageWindow(CWizardPage& page) override
    {
        // Logged before the outcome is known, so a window that cannot be made still leaves its
        // "create1" in the log.
        m_log.push_back("create" + Name(page));
        // The presence of the id decides; the bool stored with it is not read.
        return !m_failingWindows.count(page.GetPageId());
    }
    void DestroyPageWindow(CWizardPage& page) override { m_log.push_back("destroy" + Name(page)); }
    void ShowPageWindow(CWizardPage& page) override { m_log.push_back("show" + Name(page)); }
    void HidePageWindow(CWizardPage& page) override { m_log.push_back("hide" + Name(page)); }
    void SetCaption(const std::string& text) override { m_log.push_back("caption:" + text); }

    bool HasButton(int id) const override { return m_buttons.count(id) != 0; }
    bool IsButtonEnabled(int id) const override { return m_buttons.at(id).enabled; }
    void EnableButton(int id, bool enable) override
    {
        m_buttons.at(id).enabled = enable;
        // As with a real window, disabling the focused button leaves the focus nowhere (0). The
        // view does not pick a successor: when a row expects the focus on another button
        // afterwards, the controller must have put it there.
        if (!enable && m_focus == id)
            m_focus = 0;
    }
    bool IsButtonShown(int id) const override { return m_buttons.at(id).shown; }
    void ShowButton(int id, bool show) override
    {
        m_buttons.at(id).shown = show;
        // Hiding drops the focus in the same way, which matters when Next gives way to Finish in
        // the same place.
        if (!show && m_focus == id)
            m_focus = 0;
    }
    bool IsDefaultButton(int id) const override { return m_buttons.at(id).isDefault; }
    bool HasFocus(int id) const override { return m_focus == id; }
    void SetFocus(int id) override
    {
        // A refused request is silent and leaves the focus where it was. A controller that moved
        // the focus to the new button before enabling or showing it would therefore fail the focus
        // checks.
        if (m_buttons.at(id).enabled && m_buttons.at(id).shown)
            m_focus = id;
    }
    bool SharePlace(int id, int other) const override
    {
        // For Next and Finish this tells the two layouts apart: in one place only one of them can
        // be seen at a time, in separate places both stay shown.
        return m_buttons.at(id).place == m_buttons.at(other).place;
    }
    // The command is kept and not carried out, so after Enter the wizard is still on the same page
    // and the test can compare the ids alone.
    void PostCommand(int id) override { m_posted.push_back(id); }
    BOOL SaveSheetData() override
    {
        m_log.push_back("savesheet");
        return m_sheetSaves;
    }
    // Being optional, m_ended tells a wizard that is still open from one that ended with any
    // result, zero included.
    void EndWizard(LRESULT result) override { m_ended = result; }

    // "bNf": Back off, Next on, Finish off (upper case: enabled); hidden buttons are left out.
    std::string Buttons() const
    {
        std::string s;
        // The first element names std::pair so that the list's element type can be deduced; the
        // bare braces after it are converted to that type. The list also fixes the order of the
        // letters, whatever the ids' order in the map.
        for (auto [id, letter] :
             {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}})
            if (m_buttons.at(id).shown)
                s += m_buttons.at(id).enabled ? static_cast<char>(letter - 'a' + 'A') : letter;
        return s;
    }

    static std::string Name(const CWizardPage& page)
    {
        // Turns the id back into the page's index: 102 becomes "2". It holds once AddPage has
        // given the page its id of 100 or more.
        return std::to_string(page.GetPageId() - 100);
    }

    std::map<int, CButton> m_buttons;
    std::map<DWORD, bool> m_failingWindows;
    int m_focus = 0;
    std::vector<int> m_posted;
    std::optional<LRESULT> m_ended;
    BOOL m_sheetSaves = TRUE;

  private:
    CLog& m_log;
};

// What a page answers; page i has the id 100 + i.
struct CPageScript
{
    // The defaults describe a page that agrees to everything and lets Back and Next go to the
    // adjoining page, so a row writes {} for it and names just the answers that differ.
    LRESULT back = WIZARD_NEIGHBOUR;
    LRESULT next = WIZARD_NEIGHBOUR;
    BOOL kill = TRUE;
    BOOL finish = TRUE;
    BOOL cancel = TRUE;
    BOOL create = TRUE;
    std::string title = "";
};

// A page whose data the user edits while it is shown; leaving it with validation saves it.
class CScriptedPage : public CWizardPage
{
  public:
    // The page starts with the id 0 and gets its real one from AddPage, so its handlers must not
    // be logged before that.
    CScriptedPage(CLog& log, CPageScript script)
        : CWizardPage(0), m_script(std::move(script)), m_log(log)
    {
        // Reads m_script because the parameter has already been moved from.
        SetTitle(m_script.title);
    }

    BOOL OnCreatePage() override { return Note("oncreate", m_script.create); }
    void OnDestroyPage() override { Note("ondestroy", TRUE); }
    BOOL OnKillActive() override
    {
        // A refusal returns before the copy, so m_saved keeps the older data just as a dialog
        // keeps its variables when validation fails.
        if (!Note("kill", m_script.kill))
            return FALSE;
        m_saved = m_edited;
        return TRUE;
    }
    BOOL OnSetActive() override
    {
        // The base class runs first and its result is not used; the page then answers TRUE.
        CWizardPage::OnSetActive();
        return Note("set", TRUE);
    }
    BOOL OnQueryCancel() override { return Note("cancel", m_script.cancel); }
    LRESULT OnWizardBack() override { return Note("back", m_script.back); }
    LRESULT OnWizardNext() override { return Note("next", m_script.next); }
    BOOL OnWizardFinish() override { return Note("finish", m_script.finish); }

    CPageScript m_script;
    // m_edited is what the user has typed and m_saved what validation has read from it. They start
    // equal and differ from an edit until the next successful OnKillActive, which is how the test
    // notices a finish that lost changes.
    std::string m_edited;
    std::string m_saved;

  private:
    // Logs first and then hands the scripted answer back unchanged, so that a handler which
    // refuses is still seen as called. The template keeps the answer's own type, BOOL or LRESULT.
    template <class T> T Note(const char* what, T result)
    {
        m_log.push_back(what + CRecordingView::Name(*this));
        return result;
    }

    CLog& m_log;
};

// Most acts call the controller as the dialog would. Focus, Default, Edit and Rearrange instead
// change the view or a page directly, to set the scene for the step that follows.
enum class EAct
{
    Start,
    Next,
    Back,
    Finish,
    Cancel,
    Enter,
    Focus,         // arg: the button that gets the focus
    Default,       // arg: the one button with the default style
    FinishCommand, // Finish's command as the sheet carries it out
    EnableFinish,  // as a derived sheet may do it
    DisableNext,
    DisableBack,
    Edit,      // arg: the page whose data the user changes
    Buttons,   // arg: PSWIZB_* as a page asks for them
    Rearrange, // Finish moves to a place of its own
    Destroy,
};

// One act and what must hold after it. An unset optional is not checked, which differs from an
// empty log: log = "" demands that no page or window was touched.
struct CStep
{
    EAct act;
    LRESULT arg = 0;
    // What happened to pages and windows in this step, in order ("" = nothing).
    std::optional<std::string> log = std::nullopt;
    std::optional<int> active = std::nullopt; // index of the active page, -1 none
    std::optional<std::string> buttons = std::nullopt;
    // For Next and Back 0 means that the wizard moved and WIZARD_STAY that it did not; for Finish
    // and Cancel it is TRUE or FALSE.
    std::optional<LRESULT> result = std::nullopt;
    std::optional<int> focus = std::nullopt; // the button with the focus, 0 none
};

// A wizard, the steps taken on it and its final state. Unlike the optionals of a step, ended and
// posted are compared in every row, so leaving them out demands that the wizard is still open and
// that Enter posted nothing. Rows are filled by position, which is why some spell out
// std::nullopt, {} and 0 to reach a later member.
struct CCase
{
    const char* name;
    EWizardButtonRule rule;
    std::vector<CPageScript> pages;
    std::vector<CStep> steps;
    std::optional<LRESULT> ended = std::nullopt; // how the wizard ended (unset: still open)
    std::vector<int> posted = {};                // the commands Enter posted
    DWORD failingWindow = 0;                     // the page whose window cannot be made
    BOOL sheetSaves = TRUE;                      // the sheet's own data validates
};

// A step that leads up to the interesting one. It carries no expectations of its own, though the
// test still checks after it that no two pages are active.
CStep Do(EAct act, LRESULT arg = 0)
{
    return {act, arg};
}

// For acts without an argument. The type of the second parameter picks the overload: text here, a
// number in the one below.
CStep Expect(EAct act, std::string log, int active, std::string buttons,
             std::optional<LRESULT> result = std::nullopt)
{
    CStep s{act};
    s.log = std::move(log);
    s.active = active;
    s.buttons = std::move(buttons);
    s.result = result;
    return s;
}

// For acts with an argument, such as the flags of Buttons. It takes no result, because the acts
// that use it return none.
CStep Expect(EAct act, LRESULT arg, std::string log, int active, std::string buttons)
{
    CStep s = Expect(act, std::move(log), active, std::move(buttons));
    s.arg = arg;
    return s;
}

// Adds a focus check to a finished step; steps without it leave the focus unchecked.
CStep FocusAfter(CStep step, int focus)
{
    step.focus = focus;
    return step;
}

// Under this rule a move sets the buttons from the page's position. With three pages index 0 gives
// "bNf", 1 gives "BNf" and 2 gives "BnF"; a single page is first and last at once, hence "bnF".
constexpr EWizardButtonRule kSheet = EWizardButtonRule::BySheet;
// Under this rule a move leaves the buttons alone: "bN" set on page 0 is still "bN" on page 1,
// until SetWizardButtons is called.
constexpr EWizardButtonRule kPages = EWizardButtonRule::ByPages;
constexpr LRESULT kStay = WIZARD_STAY;

// How to read a move: "next0 create1 oncreate1 kill0 hide0 show1 set1" says that the page shown is
// asked for the target, the target is made, and only then is the page shown validated, hidden and
// replaced. A target whose window fails thus stops at "next0 create1", with page 0 still shown and
// unvalidated. A second visit logs no create. Back logs "back1 hide1 show0 set0": without a kill,
// nothing is validated or saved.
const std::vector<CCase>& Cases()
{
    // Finish stops at the first refusal. With page 2 visited and then left by Back, it logs "kill1
    // kill2 finish0 finish1 finish2 savesheet": the page shown and the last page are validated,
    // the created pages are asked by index, and the sheet's data comes last. If page 2 does not
    // validate, "hide1 show2 set2" follows instead, bringing the user to the page that needs
    // correcting. Where Next jumped from page 0 to 2, page 1 was not created and is passed over:
    // "finish0 finish2".
    static const std::vector<CCase> cases = {
        {"a single page starts with Next off and Finish on",
         kSheet,
         {{}},
         {Expect(EAct::Start, "create0 oncreate0 show0 set0", 0, "bnF"),
          Expect(EAct::Next, "next0", 0, "bnF", kStay)}},
        {"Next walks to the last page, Back walks back; Finish is on on the last page only",
         kSheet,
         {{}, {}, {}},
         {Expect(EAct::Start, "create0 oncreate0 show0 set0", 0, "bNf"),
          Expect(EAct::Next, "next0 create1 oncreate1 kill0 hide0 show1 set1", 1, "BNf", 0),
          Expect(EAct::Next, "next1 create2 oncreate2 kill1 hide1 show2 set2", 2, "BnF", 0),
          Expect(EAct::Back, "back2 hide2 show1 set1", 1, "BNf", 0),
          Expect(EAct::Next, "next1 kill1 hide1 show2 set2", 2, "BnF", 0),
          Expect(EAct::Back, "back2 hide2 show1 set1", 1, "BNf", 0),
          Expect(EAct::Back, "back1 hide1 show0 set0", 0, "bNf", 0),
          Expect(EAct::Back, "back0", 0, "bNf", kStay)}},
        {"a page that does not validate keeps the user on it; Back leaves it unvalidated",
         kSheet,
         {{}, {.kill = FALSE}, {}},
         {Do(EAct::Start),
          Expect(EAct::Next, "next0 create1 oncreate1 kill0 hide0 show1 set1", 1, "BNf", 0),
          Expect(EAct::Next, "next1 create2 oncreate2 kill1", 1, "BNf", kStay),
          Expect(EAct::Back, "back1 hide1 show0 set0", 0, "bNf", 0),
          Expect(EAct::Next, "next0 kill0 hide0 show1 set1", 1, "BNf", 0),
          // The page made by the failed Next is not made again.
          Expect(EAct::Next, "next1 kill1", 1, "BNf", kStay)}},
        {"-1 and ids of no page keep the wizard where it is",
         kSheet,
         {{}, {.back = 4711, .next = kStay}, {}},
         {Do(EAct::Start), Do(EAct::Next), Expect(EAct::Next, "next1", 1, "BNf", kStay),
          Expect(EAct::Back, "back1", 1, "BNf", kStay)}},
        {"page ids lead Next past a page and Back to the first; Finish asks created pages only",
         kSheet,
         {{.next = 102}, {}, {.back = 100}},
         {Do(EAct::Start),
          Expect(EAct::Next, "next0 create2 oncreate2 kill0 hide0 show2 set2", 2, "BnF", 0),
          Expect(EAct::Back, "back2 hide2 show0 set0", 0, "bNf", 0),
          Expect(EAct::Next, "next0 kill0 hide0 show2 set2", 2, "BnF", 0),
          Expect(EAct::Finish, "kill2 finish0 finish2 savesheet", 2, "BnF", TRUE)},
         ID_WIZFINISH},
        {"the first page that refuses to finish keeps the wizard open",
         kSheet,
         {{.finish = FALSE}, {}},
         {Do(EAct::Start), Do(EAct::Next), Expect(EAct::Finish, "kill1 finish0", 1, "BnF", FALSE)}},
        {"Finish validates the page shown; when it fails nothing is asked",
         kSheet,
         {{}, {.kill = FALSE}},
         {Do(EAct::Start), Do(EAct::Next), Expect(EAct::Finish, "kill1", 1, "BnF", FALSE)}},
        {"a sheet whose own data does not validate stays open",
         kSheet,
         {{}},
         {Do(EAct::Start), Expect(EAct::Finish, "kill0 finish0 savesheet", 0, "bnF", FALSE)},
         std::nullopt,
         {},
         0,
         FALSE},
        {"Cancel asks every created page; a refusal keeps the wizard open",
         kSheet,
         {{.cancel = FALSE}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Expect(EAct::Cancel, "cancel0", 1, "BNf", FALSE)}},
        {"Cancel with every created page agreeing ends the wizard",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Expect(EAct::Cancel, "cancel0 cancel1", 1, "BNf", TRUE)},
         IDCANCEL},
        {"a page whose window cannot be made is not shown",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Expect(EAct::Next, "next0 create1", 0, "bNf", kStay)},
         std::nullopt,
         {},
         101},
        {"a page refusing its creation is not shown the first time",
         kSheet,
         {{}, {.create = FALSE}},
         {Do(EAct::Start), Expect(EAct::Next, "next0 create1 oncreate1", 0, "bNf", kStay),
          Expect(EAct::Next, "next0 kill0 hide0 show1 set1", 1, "BnF", 0)}},
        {"a page's title becomes the sheet's caption",
         kSheet,
         {{.title = "Step 1 of 2"}, {}},
         {Expect(EAct::Start, "create0 oncreate0 caption:Step 1 of 2 show0 set0", 0, "bNf"),
          Expect(EAct::Next, "next0 create1 oncreate1 kill0 hide0 show1 set1", 1, "BnF", 0)}},
        {"the window's end tells every created page and destroys its window",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next),
          Expect(EAct::Destroy, "ondestroy0 destroy0 ondestroy1 destroy1", -1, "BNf")}},

        // Enter clicks the default button among Finish, Back and Next, in this order.
        {"Enter clicks Next when Next is the default",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Default, ID_WIZNEXT), Do(EAct::Enter)},
         std::nullopt,
         {ID_WIZNEXT}},
        {"Enter clicks Back when Back is the default",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Default, ID_WIZBACK), Do(EAct::Enter)},
         std::nullopt,
         {ID_WIZBACK}},
        {"Enter clicks Finish on the last page when Finish is the default",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Default, ID_WIZFINISH), Do(EAct::Enter)},
         std::nullopt,
         {ID_WIZFINISH}},
        {"Enter does nothing without a default button",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Enter)}},
        {"Enter does not click a disabled default",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Default, ID_WIZFINISH), Do(EAct::Enter)}},
        {"the command of a disabled Finish is not carried out",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Expect(EAct::FinishCommand, "", 0, "bNf")}},

        // The focus leaves a button that is disabled while it has it.
        {"Next onto the last page hands the focus from Next to Back",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Focus, ID_WIZNEXT),
          FocusAfter(
              Expect(EAct::Next, "next0 create1 oncreate1 kill0 hide0 show1 set1", 1, "BnF", 0),
              ID_WIZBACK)}},
        {"Back onto the first page hands the focus from Back to Next",
         kSheet,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Focus, ID_WIZBACK),
          FocusAfter(Expect(EAct::Back, "back1 hide1 show0 set0", 0, "bNf", 0), ID_WIZNEXT)}},
        {"Back from the last page hands the focus from Finish to Back",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Next), Do(EAct::Focus, ID_WIZFINISH),
          FocusAfter(Expect(EAct::Back, "back2 hide2 show1 set1", 1, "BNf", 0), ID_WIZBACK)}},
        {"a disabled Next hands the focus to Back",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Focus, ID_WIZNEXT),
          FocusAfter(Expect(EAct::DisableNext, "", 1, "Bnf"), ID_WIZBACK)}},
        {"a disabled Back hands the focus to Next",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Focus, ID_WIZBACK),
          FocusAfter(Expect(EAct::DisableBack, "", 1, "bNf"), ID_WIZNEXT)}},

        // The last page's data is read before any finish.
        {"Finish pressed before the last page reads the last page's changes",
         kSheet,
         {{}, {}, {}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Next), Do(EAct::Edit, 2), Do(EAct::Back),
          Do(EAct::EnableFinish),
          Expect(EAct::Finish, "kill1 kill2 finish0 finish1 finish2 savesheet", 1, "BNF", TRUE)},
         ID_WIZFINISH},
        {"a last page that does not validate then is shown instead of finishing",
         kSheet,
         {{}, {}, {.kill = FALSE}},
         {Do(EAct::Start), Do(EAct::Next), Do(EAct::Next), Do(EAct::Back), Do(EAct::EnableFinish),
          Expect(EAct::Finish, "kill1 kill2 hide1 show2 set2", 2, "BnF", FALSE)}},

        // The property sheet's wizard: the pages set the buttons.
        {"moves leave the buttons to the pages; Finish takes Next's place when asked for",
         kPages,
         {{}, {}},
         {Expect(EAct::Start, "create0 oncreate0 show0 set0", 0, "BN"),
          Expect(EAct::Buttons, PSWIZB_NEXT, "", 0, "bN"),
          Expect(EAct::Next, "next0 create1 oncreate1 kill0 hide0 show1 set1", 1, "bN", 0),
          Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_FINISH, "", 1, "BF"),
          Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_DISABLEDFINISH, "", 1, "Bf"),
          Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_NEXT, "", 1, "BN")}},
        {"a focused Next that gives way to Finish hands it the focus",
         kPages,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Focus, ID_WIZNEXT),
          FocusAfter(Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_FINISH, "", 0, "BF"),
                     ID_WIZFINISH)}},
        {"Finish in a place of its own stays shown and is only enabled or disabled",
         kPages,
         {{}, {}},
         {Do(EAct::Start), Do(EAct::Rearrange),
          Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_NEXT, "", 0, "BNf"),
          Do(EAct::Focus, ID_WIZNEXT),
          FocusAfter(Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_FINISH, "", 0, "BnF"),
                     ID_WIZFINISH),
          Expect(EAct::Buttons, PSWIZB_BACK | PSWIZB_DISABLEDFINISH, "", 0, "Bnf")}},
    };
    // The table is static, so references to its rows stay valid for the whole run; the test and
    // CaseName index the same rows.
    return cases;
}

// The parameter is a row's index in Cases(), not the row itself.
class WizardControllerTest : public ::testing::TestWithParam<size_t>
{
};

TEST_P(WizardControllerTest, FollowsTheTable)
{
    const CCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    CLog log;
    CRecordingView view(log);
    CWizardController wizard(view, c.rule);
    std::vector<std::unique_ptr<CScriptedPage>> pages;
    for (const CPageScript& script : c.pages)
    {
        // The vector owns the pages and the wizard gets plain pointers. Each page is allocated by
        // itself, so its address stays the same when the vector grows.
        pages.push_back(std::make_unique<CScriptedPage>(log, script));
        // The page is already in the vector here, hence the -1: the first gets 100, the second
        // 101, matching the ids in the scripts and in Name.
        wizard.AddPage(pages.back().get(), static_cast<DWORD>(100 + pages.size() - 1));
    }
    // 0 can mean "none" because page ids start at 100.
    if (c.failingWindow)
        view.m_failingWindows[c.failingWindow] = true;
    view.m_sheetSaves = c.sheetSaves;
    // Must be done before the first step, since Start is checked against this layout. Next and
    // Finish then both have place 2; under kSheet they keep 2 and 3, and Finish stays visible.
    if (c.rule == kPages)
    {
        // The property sheet's Finish starts hidden in Next's place.
        view.m_buttons[ID_WIZFINISH].place = view.m_buttons[ID_WIZNEXT].place;
        view.m_buttons[ID_WIZFINISH].shown = false;
    }

    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        const CStep& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Filled by Next, Back, Finish and Cancel; the other acts leave it unset.
        std::optional<LRESULT> result;
        switch (s.act)
        {
        case EAct::Start:
            wizard.Start();
            break;
        case EAct::Next:
            result = wizard.Next();
            break;
        case EAct::Back:
            result = wizard.Back();
            break;
        case EAct::Finish:
            result = wizard.Finish();
            break;
        case EAct::Cancel:
            result = wizard.Cancel();
            break;
        case EAct::Enter:
            wizard.Enter();
            break;
        case EAct::Focus:
            view.SetFocus(static_cast<int>(s.arg));
            // The view ignores a focus it cannot give, so a row that asks for a disabled or hidden
            // button would go on testing nothing. The assertion ends the case instead.
            ASSERT_EQ(view.m_focus, s.arg) << "the button cannot take the focus";
            break;
        case EAct::Default:
            // Writes the flag of every button, so the previous default loses it.
            for (auto& [id, button] : view.m_buttons)
                button.isDefault = id == s.arg;
            break;
        case EAct::FinishCommand:
            // Asks first, as the sheet does when the command arrives; the Finish act above calls
            // the controller without asking. With Finish disabled the log must stay empty.
            if (wizard.AcceptsCommand(ID_WIZFINISH))
                wizard.Finish();
            break;
        case EAct::EnableFinish:
            wizard.EnableButton(ID_WIZFINISH, TRUE);
            break;
        case EAct::DisableNext:
            // Goes through the controller and not the view. The view alone would drop the focus to
            // 0; the row with Next focused on the middle page expects it on Back.
            wizard.EnableButton(ID_WIZNEXT, FALSE);
            break;
        case EAct::DisableBack:
            wizard.EnableButton(ID_WIZBACK, FALSE);
            break;
        case EAct::Edit:
            // Changes the page's data without validating it. In the row that edits page 2 and goes
            // Back, m_saved is still the old value when Finish is pressed, and the "kill2" during
            // Finish is what brings it up to date.
            pages[static_cast<size_t>(s.arg)]->m_edited = "changed";
            break;
        case EAct::Buttons:
            wizard.SetWizardButtons(static_cast<DWORD>(s.arg));
            break;
        case EAct::Rearrange:
            // No other button has place 5, so Finish now shares its place with none. It and Next
            // are then both shown, as they would be side by side.
            view.m_buttons[ID_WIZFINISH].place = 5;
            view.ShowButton(ID_WIZFINISH, true);
            view.ShowButton(ID_WIZNEXT, true);
            break;
        case EAct::Destroy:
            wizard.DestroyPages();
            break;
        }
        // Taken after every step, even when the row does not check it; otherwise the entries of an
        // unchecked Start would turn up in the next step's log.
        const std::string happened = Joined(log);
        if (s.log)
        {
            EXPECT_EQ(happened, *s.log);
        }
        if (s.active)
        {
            // Compares by index, with -1 when there is no active page, as after Destroy.
            EXPECT_EQ(wizard.GetPageIndex(wizard.GetActivePage()), *s.active);
        }
        if (s.buttons)
        {
            EXPECT_EQ(view.Buttons(), *s.buttons);
        }
        if (s.result)
        {
            // Guards the dereference below: a row that expects a result from an act that returns
            // none fails here.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *s.result);
        }
        if (s.focus)
        {
            EXPECT_EQ(view.m_focus, *s.focus);
        }
        // Counted after each step, whether or not the row has expectations. Zero is allowed, since
        // no page is active once the pages are destroyed.
        int active = 0;
        for (const auto& page : pages)
            active += page->IsActive() ? 1 : 0;
        EXPECT_LE(active, 1) << "one page at most is shown";
    }
    EXPECT_EQ(view.m_ended, c.ended);
    // The order counts as well as the ids.
    EXPECT_EQ(view.m_posted, c.posted);
    // A finished wizard has read every change the user made.
    if (c.ended == ID_WIZFINISH)
    {
        // Covers pages that were not created too: nobody edited them, so their two values are
        // still equal.
        for (const auto& page : pages)
            EXPECT_EQ(page->m_saved, page->m_edited);
    }
}

// Makes a test name from a row's text, as GoogleTest accepts only letters, digits and underscores
// there. Other characters are dropped and the next letter is raised: "Enter clicks Next when Next
// is the default" becomes EnterClicksNextWhenNextIsTheDefault. Names must be unique, so two rows
// may not differ in punctuation or spacing alone.
std::string CaseName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string name;
    bool upper = true;
    for (char ch : std::string(Cases()[info.param].name))
    {
        // The cast is needed because isalnum and toupper are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(ch)))
        {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        }
        else
            upper = true;
    }
    return name;
}

// Range leaves out its end, so the indices run from 0 to size - 1 and a new row in the table
// becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, WizardControllerTest, ::testing::Range<size_t>(0, Cases().size()),
                         CaseName);
} // namespace
