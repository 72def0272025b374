// The script-filter form against the service's real RPC server: the host's patterns as rows,
// Add, Edit and Remove saving the list at once, the check box, the messages of a refused save
// and of a list the host had to cut, and the read-only session.
#include "SettingsFixture.h"

#include "console/panes/settings/FrmSettingsScriptPat.h"
#include "console/panes/settings/ScriptPatternDlg.h"

#include <QCheckBox>

namespace
{
// A pattern travels as text of the form OPT=0, tab, PAT=*.vbs, tab, where OPT=1 marks a regular
// expression. The tests set and read these texts through m_rules, not through the pane's document,
// so the host's list can be compared with the rows on their own terms.
class ScriptFilterTest : public CSettingsFixture
{
  protected:
    void HostPatterns(DWORD use, const std::vector<std::string>& patterns)
    {
        std::vector<std::string> texts;
        for (const std::string& p : patterns)
            texts.push_back(p);
        ASSERT_TRUE(m_rules->SetScriptPatterns(use, texts));
    }
    std::vector<std::string> HostPatternTexts(DWORD* use = nullptr)
    {
        DWORD flag = 0;
        std::vector<std::string> texts;
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(m_rules->GetScriptPatterns(flag, texts));
        if (use)
            *use = flag;
        return texts;
    }
    static std::vector<std::string> Rows(CFrmSettingsScriptPat& pane)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < pane.GetListCtrl().GetItemCount(); ++row)
            rows.push_back(pane.GetListCtrl().GetItemText(row, 0));
        return rows;
    }
    // The pattern dialog with a pattern typed (and the option ticked).
    void InDialog(const char* caption, const std::string& pattern, bool regex,
                  const std::function<void()>& open)
    {
        // Set up before open() runs, since the click in open() returns after the dialog has
        // closed. The lambda refers to this function's arguments, so person must not outlive the
        // call.
        CNextDialog person(caption,
                           [&](HWND dialog)
                           {
                               CNextDialog::Type(dialog, IDC_PATTERN_TEXT, pattern);
                               // Set either way, so that an edited pattern's own option never
                               // carries over from the dialog as it opened.
                               qobject_cast<QCheckBox*>(
                                   GetWindowWidget(GetDlgItem(dialog, IDC_PATTERN_REGEXP)))
                                   ->setChecked(regex);
                               CNextDialog::Click(dialog, IDOK);
                           });
        open();
        // Fails if no dialog of this caption came up, for instance because the button was
        // disabled.
        EXPECT_TRUE(person.Done()) << caption;
    }
    // The old selection is cleared first, so the given rows are the whole selection afterwards.
    static void Select(CFrmSettingsScriptPat& pane, std::vector<int> rows)
    {
        pane.GetListCtrl().ClearSelection();
        for (int row : rows)
            pane.GetListCtrl().SetItemSelected(row, TRUE);
    }
};

// The check box IDC_SCRIPT_ENABLE is not in here: it switches these controls and is checked apart
// from them.
const int GROUP[] = {IDC_SCRIPT_TEXT, IDC_SCRIPT_LIST, IDC_SETTINGS_ADD, IDC_SETTINGS_EDIT,
                     IDC_SETTINGS_REMOVE};

// The pane is never left in this test, so whatever the host holds after a click was saved by that
// click.
TEST_F(ScriptFilterTest, EveryChangeIsSavedOnTheHostAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(HostPatterns(1, {"OPT=0\tPAT=*.vbs\t", "OPT=1\tPAT=.*\\.js$\t"}));
    CFrmSettingsScriptPat pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ((std::vector<std::string>{"*.vbs", ".*\\.js$"}), Rows(pane));
    // The row shows the bare pattern, so the option is read from the pane's record of row 1.
    ASSERT_NE(nullptr, pane.GetPattern(1));
    EXPECT_TRUE(pane.GetPattern(1)->IsRegex());
    EXPECT_TRUE(pane.Control<QAbstractButton>(IDC_SCRIPT_ENABLE)->isChecked());
    for (int id : GROUP)
        EXPECT_TRUE(Enabled(pane, id)) << id;

    // The new pattern goes to the end; the list keeps the host's order and is not sorted.
    InDialog("New File Name Pattern", "*.bat", false, [&] { Click(pane, IDC_SETTINGS_ADD); });
    EXPECT_EQ((std::vector<std::string>{"OPT=0\tPAT=*.vbs\t", "OPT=1\tPAT=.*\\.js$\t",
                                        "OPT=0\tPAT=*.bat\t"}),
              HostPatternTexts());

    // Row 0 changes both its text and its option, from the plain *.vbs to a regular expression,
    // and keeps its place.
    Select(pane, {0});
    InDialog("Edit File Name Pattern", "^.*\\.cmd$", true, [&] { Click(pane, IDC_SETTINGS_EDIT); });
    EXPECT_EQ("^.*\\.cmd$", pane.GetListCtrl().GetItemText(0, 0));
    EXPECT_EQ("OPT=1\tPAT=^.*\\.cmd$\t", HostPatternTexts().front());

    // Removing two rows saves after each, from the last one up.
    Select(pane, {0, 2});
    // Three rows stand here: the .cmd, .js and .bat patterns. Taking row 2 first leaves index 0
    // valid; taking row 0 first would move .bat to row 1, and index 2 would lie past the end.
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ((std::vector<std::string>{".*\\.js$"}), Rows(pane));
    EXPECT_EQ((std::vector<std::string>{"OPT=1\tPAT=.*\\.js$\t"}), HostPatternTexts());

    // The check box goes to the host and turns the list off.
    Click(pane, IDC_SCRIPT_ENABLE);
    DWORD use = 1;
    HostPatternTexts(&use);
    EXPECT_EQ(0u, use);
    for (int id : GROUP)
        EXPECT_FALSE(Enabled(pane, id)) << id;
    EXPECT_TRUE(Messages().empty());
}

// Nothing is selected in a newly shown pane. Messages() empties the record, so each button has to
// produce its own message.
TEST_F(ScriptFilterTest, EditAndRemoveNeedASelection)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(HostPatterns(1, {"OPT=0\tPAT=*.vbs\t"}));
    CFrmSettingsScriptPat pane(*m_doc);
    m_frame->Show(pane);
    for (int id : {IDC_SETTINGS_EDIT, IDC_SETTINGS_REMOVE})
    {
        Click(pane, id);
        EXPECT_EQ(std::vector<std::string>{"Please select an item from the list."}, Messages());
    }
    EXPECT_EQ(std::vector<std::string>{"OPT=0\tPAT=*.vbs\t"}, HostPatternTexts());
}

TEST_F(ScriptFilterTest, ARefusedSaveIsShownAndTheRowsAreTheHostsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(HostPatterns(1, {"OPT=0\tPAT=*.vbs\t"}));
    CFrmSettingsScriptPat pane(*m_doc);
    m_frame->Show(pane);
    // More than the host's 4096 characters in all.
    InDialog("New File Name Pattern", std::string(4100, 'p'), false,
             [&] { Click(pane, IDC_SETTINGS_ADD); });
    EXPECT_EQ(std::vector<std::string>{"Failed to save the pattern list!\nYou may have entered too "
                                       "many items"},
              Messages());
    // The refused pattern must not stay behind as a row, or the list would show something the host
    // doesn't have.
    EXPECT_EQ(std::vector<std::string>{"*.vbs"}, Rows(pane));
    EXPECT_EQ(std::vector<std::string>{"OPT=0\tPAT=*.vbs\t"}, HostPatternTexts());
}

TEST_F(ScriptFilterTest, AListTheHostHadToCutIsSaidAndNeverWrittenBack)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<std::string> many;
    // Each pattern as long as the host keeps them; in all more than one answer holds.
    for (int i = 0; i < 20; ++i)
        many.push_back("OPT=0\tPAT=" + std::string(250, static_cast<char>('a' + i)) + "\t");
    // Each text has 261 characters, so the twenty come to 5220, more than the 4096 a save from the
    // pane may hold. m_rules takes them nevertheless and returns them all at the end of the test.
    ASSERT_NO_FATAL_FAILURE(HostPatterns(1, many));
    CFrmSettingsScriptPat pane(*m_doc);
    m_frame->Show(pane);
    EXPECT_EQ(std::vector<std::string>{"Not all patterns could be read - too many patterns!"},
              Messages());
    // The whole patterns that arrived are shown.
    ASSERT_GT(pane.GetListCtrl().GetItemCount(), 0);
    // Bounds instead of an exact count, since that depends on how many whole texts fit into one
    // answer.
    ASSERT_LT(pane.GetListCtrl().GetItemCount(), 20);
    EXPECT_EQ(std::string(250, 'a'), pane.GetListCtrl().GetItemText(0, 0));
    Select(pane, {0});
    // Saving the remaining rows would replace the host's twenty patterns by the part that was read
    // and lose the rest. The save has to fail, although the list has just become shorter.
    Click(pane, IDC_SETTINGS_REMOVE);
    EXPECT_EQ(std::vector<std::string>{"Failed to save the pattern list!\nYou may have entered too "
                                       "many items"},
              Messages());
    EXPECT_EQ(many, HostPatternTexts());
}

TEST_F(ScriptFilterTest, AReaderSeesThePatternsWithEverythingDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    // Written through m_rules, so the reader's session doesn't stand in the way.
    ASSERT_NO_FATAL_FAILURE(HostPatterns(1, {"OPT=0\tPAT=*.vbs\t"}));
    CFrmSettingsScriptPat pane(*m_doc);
    m_frame->Show(pane);
    // A reader can't even switch the filter, unlike an administrator, who can still use the box
    // when the list is off.
    EXPECT_FALSE(Enabled(pane, IDC_SCRIPT_ENABLE));
    for (int id : GROUP)
        EXPECT_FALSE(Enabled(pane, id)) << id;
}
} // namespace
