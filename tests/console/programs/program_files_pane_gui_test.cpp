// The program-file pane against the service's real RPC server and rule manager: every
// registered file, a rule's files and the Quarantine's with the time each was added, the
// columns as the host's records give them, Refresh, Delete with its question (unbinding,
// and removing files that are left without a rule), the move out of the Quarantine and
// Paste.
#include "../panes/PaneServiceFixture.h"
#include "../properties/PropertiesFixture.h"

#include "common/model/Rule.h"
#include "console/panes/programs/FrmExecutables.h"
#include "console/shell/CommandIds.h"
#include "platform/base/Clock.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"
#include "TimeAt.h"

#include <QHeaderView>
#include <QTreeView>

#include <regex>

namespace
{
struct CQuestion
{
    std::string caption;
    std::string text;
    std::vector<std::string> paths;
};

class ProgramFilesPaneTest : public CPaneServiceFixture
{
  protected:
    void SetUp() override
    {
        CPaneServiceFixture::SetUp();
        for (const char* rule : {"R1", "R2", "R3", "R4", "R5"})
            ASSERT_EQ(0u, m_rules->AddRule((std::string(rule) + "\t0\t0\t0\t\t\t\t0\t0").c_str()));
        ASSERT_EQ(0u, m_rules->AddRule("Quarantine\t1\t2\t0\t\t\t\t0\t0"));
        m_pane.SetRemoveQuestion(
            [this](const std::string& caption, const std::string& text,
                   const std::vector<std::string>& paths)
            {
                m_questions.push_back({caption, text, paths});
                return m_answer;
            });
    }
    void TearDown() override
    {
        if (m_frame)
            m_frame->Show(m_empty);
        CPaneServiceFixture::TearDown();
    }

    // A program registered on the host and bound to the rules; its Windows path.
    std::string File(const std::string& name, const std::vector<std::string>& rules)
    {
        const std::string path = Program(name);
        EXPECT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
        for (const std::string& rule : rules)
            EXPECT_EQ(0u, m_rules->AddRuleToImage(rule.c_str(), path.c_str())) << rule;
        return path;
    }
    void Load()
    {
        ASSERT_TRUE(m_doc->LoadRules());
        ASSERT_TRUE(m_doc->LoadProgramFiles());
        ASSERT_TRUE(m_doc->UpdateRuleBindings());
    }
    // The pane shown for the rule (nullptr: All Program Files).
    void Show(const char* rule)
    {
        m_pane.SetFilterRule(rule ? m_doc->FindRule(rule) : nullptr);
        m_frame->Show(m_pane);
    }
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> cells;
        for (int row = 0; row < m_pane.GetListCtrl().GetItemCount(); ++row)
            cells.push_back(m_pane.GetListCtrl().GetItemText(row, column));
        return cells;
    }
    std::vector<std::string> Headers() const
    {
        std::vector<std::string> headers;
        for (int c = 0; c < m_pane.GetListCtrl().GetColumnCount(); ++c)
            headers.push_back(m_pane.GetListCtrl().GetColumnText(c));
        return headers;
    }
    // The programs are ".exe" files of the host: the name column without that.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names = Column(0);
        for (std::string& name : names)
        {
            EXPECT_EQ(".exe", name.substr(name.size() - 4));
            name.resize(name.size() - 4);
        }
        return names;
    }
    int Row(const std::string& name) const
    {
        for (int row = 0; row < m_pane.GetListCtrl().GetItemCount(); ++row)
            if (m_pane.GetListCtrl().GetItemText(row, 0) == name + ".exe")
                return row;
        return -1;
    }
    void Select(const std::vector<std::string>& names)
    {
        m_pane.GetListCtrl().ClearSelection();
        for (const std::string& name : names)
            m_pane.GetListCtrl().SetItemSelected(Row(name), TRUE);
    }
    CProcessImage* DocFile(const std::string& path) { return m_doc->FindProgramFile(path); }
    void ClickHeader(int column)
    {
        qobject_cast<QTreeView*>(m_pane.GetWidget())->header()->sectionClicked(column);
    }

    CFrmExecutables m_pane{*m_doc};
    std::vector<CQuestion> m_questions;
    BOOL m_answer = TRUE;
};

TEST(FileTimeDisplayText, BreaksTheTimeDownWithoutZoneOrSaysItCannot)
{
    const FILETIME known = At(2026, 12, 9, 7, 5, 3);
    const struct
    {
        FILETIME time;
        const char* text;
    } cases[] = {
        {known, "2026-12-09 07:05:03"},
        {FILETIME{0, 0}, "1601-01-01 00:00:00"},
        {FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu}, "30828-09-14 02:48:05"},
        {FILETIME{0, 0x80000000u}, "???"},
        {FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}, "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, FileTimeToDisplayText(c.time))
            << c.time.dwHighDateTime << ":" << c.time.dwLowDateTime;
}

TEST_F(ProgramFilesPaneTest, ShowsAllFilesARulesFilesAndTheQuarantineWithTheTimeAdded)
{
    const std::string three = File("three", {"R1", "R2", "R3"});
    const std::string five = File("five", {"R1", "R2", "R3", "R4", "R5"});
    const std::string only2 = File("only2", {"R2"});
    File("loose", {});
    const std::string suspect = File("suspect", {"Quarantine"});
    ASSERT_NO_FATAL_FAILURE(Load());

    // Every registered file, by full path.
    Show(nullptr);
    EXPECT_EQ((std::vector<std::string>{"Name", "Full Name", "Rule List", "Check sum"}), Headers());
    EXPECT_EQ(LVCFMT_RIGHT, m_pane.GetListCtrl().GetColumnFormat(3));
    EXPECT_EQ(300, m_pane.GetListCtrl().GetColumnWidth(1));
    EXPECT_EQ((std::vector<std::string>{"allowed", "five", "loose", "only2", "suspect", "three"}),
              Names());
    EXPECT_EQ(three, m_pane.GetListCtrl().GetItemText(Row("three"), 1));
    EXPECT_EQ("R1, R2, R3", m_pane.GetListCtrl().GetItemText(Row("three"), 2));
    EXPECT_EQ("R1, R2, R3, ...", m_pane.GetListCtrl().GetItemText(Row("five"), 2));
    EXPECT_EQ("", m_pane.GetListCtrl().GetItemText(Row("loose"), 2));
    EXPECT_EQ(std::to_string(static_cast<LONG>(ChecksumOf(three))),
              m_pane.GetListCtrl().GetItemText(Row("three"), 3));
    EXPECT_FALSE(m_pane.IsQuarantineView());

    // One rule's files only.
    Show("R2");
    EXPECT_EQ((std::vector<std::string>{"five", "only2", "three"}), Names());
    Show("R4");
    EXPECT_EQ((std::vector<std::string>{"five"}), Names());

    // The Quarantine: the time each file was added instead of the rules and checksums.
    Show("Quarantine");
    EXPECT_TRUE(m_pane.IsQuarantineView());
    EXPECT_EQ((std::vector<std::string>{"Name", "Full Name", "Time added"}), Headers());
    EXPECT_EQ((std::vector<std::string>{"suspect"}), Names());
    const std::string added = m_pane.GetListCtrl().GetItemText(0, 2);
    EXPECT_TRUE(std::regex_match(added, std::regex(R"(20[2-9]\d-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << added;
    EXPECT_EQ(FileTimeToDisplayText(DocFile(suspect)->GetQuarantineTime()), added);

    // What the records hold as the host would send it: a checksum with the top bit set is
    // negative, a time that cannot be broken down is "???".
    DocFile(suspect)->SetQuarantineTime(FILETIME{0, 0x80000000u});
    SendMessage(m_pane.GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    EXPECT_EQ("???", m_pane.GetListCtrl().GetItemText(0, 2));
    DocFile(only2)->SetChecksum(0x80000001u);
    Show("R2");
    EXPECT_EQ("-2147483647", m_pane.GetListCtrl().GetItemText(Row("only2"), 3));
    (void)five;
}

TEST_F(ProgramFilesPaneTest, SortsByEachColumnAndKeepsAColumnTheQuarantineLacks)
{
    File("b-two", {"R2"});
    File("a-one", {"R1", "R3"});
    File("c-three", {"R3"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show(nullptr);
    EXPECT_EQ(1, m_pane.GetSortColumn());
    EXPECT_EQ((std::vector<std::string>{"a-one", "allowed", "b-two", "c-three"}), Names());
    // A click on "Rule List", then again: descending.
    ClickHeader(2);
    EXPECT_EQ((std::vector<std::string>{"allowed", "R1, R3", "R2", "R3"}), Column(2));
    ClickHeader(2);
    EXPECT_EQ((std::vector<std::string>{"R3", "R2", "R1, R3", "allowed"}), Column(2));
    ClickHeader(3);
    EXPECT_EQ(3, m_pane.GetSortColumn());
    // The Quarantine has three columns: its view sorts by the full path again.
    Show("Quarantine");
    EXPECT_EQ(1, m_pane.GetSortColumn());
    EXPECT_FALSE(m_pane.IsDescending());
}

TEST_F(ProgramFilesPaneTest, RowsNeverReadRecordsTheDocumentFreed)
{
    File("kept", {"R1"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show(nullptr);
    ASSERT_EQ(2, m_pane.GetListCtrl().GetItemCount());
    // The document replaces every record; the rows are painted and sorted before the pane
    // hears of it (the sanitizer would see a freed record being read).
    ASSERT_TRUE(m_doc->LoadProgramFiles());
    for (int row = 0; row < 2; ++row)
        m_pane.GetListCtrl().GetRowColors(row);
    ClickHeader(0);
    EXPECT_EQ((std::vector<std::string>{"allowed", "kept"}), Names());
    SendMessage(m_pane.GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    EXPECT_EQ(2, m_pane.GetListCtrl().GetItemCount());
}

TEST_F(ProgramFilesPaneTest, RefreshReloadsFromTheHostWithItsStatusTexts)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    Show("R1");
    EXPECT_EQ(0, m_pane.GetListCtrl().GetItemCount());
    // Another console binds a file to the rule.
    File("late", {"R1"});
    m_frame->m_status.clear();
    const int counts = m_frame->m_countUpdates;
    ASSERT_TRUE(m_pane.OnCommand(ID_REFRESH_LIST));
    EXPECT_EQ((std::vector<std::string>{"late"}), Names());
    EXPECT_EQ("R1", m_pane.GetListCtrl().GetItemText(0, 2));
    EXPECT_EQ((std::vector<std::string>{"Reloading program files...", "Updating rule bindings...",
                                        "Ready"}),
              m_frame->m_status);
    EXPECT_EQ(counts + 1, m_frame->m_countUpdates);
}

TEST_F(ProgramFilesPaneTest, DeleteUnbindsAndRemovesFilesLeftWithoutARule)
{
    const std::string solo = File("solo", {"R1"});
    const std::string shared = File("shared", {"R1", "R2"});
    const std::string loose = File("loose", {});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show("R1");
    Select({"solo", "shared"});

    // Anything but OK changes nothing.
    m_answer = FALSE;
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_DELETE));
    ASSERT_EQ(1u, m_questions.size());
    EXPECT_EQ("Remove Files", m_questions[0].caption);
    EXPECT_EQ("Are you sure you want to remove the following files from rule 'R1'?",
              m_questions[0].text);
    EXPECT_EQ((std::vector<std::string>{shared, solo}), m_questions[0].paths);
    EXPECT_EQ((std::vector<std::string>{"R1", "R2"}), HostRules(shared));
    EXPECT_TRUE(m_rules->FindProcImage(solo));

    // OK: both leave the rule; the one left without a rule leaves the host's list.
    m_answer = TRUE;
    const int counts = m_frame->m_countUpdates;
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_DELETE));
    EXPECT_EQ(2u, m_questions.size());
    EXPECT_FALSE(m_rules->FindProcImage(solo));
    EXPECT_TRUE(m_rules->FindProcImage(shared));
    EXPECT_EQ((std::vector<std::string>{"R2"}), HostRules(shared));
    EXPECT_EQ(nullptr, DocFile(solo));
    EXPECT_EQ(counts + 1, m_frame->m_countUpdates);
    ASSERT_TRUE(Until([&] { return m_pane.GetListCtrl().GetItemCount() == 0; }));

    // All Program Files: off the list, with its own question.
    Show(nullptr);
    Select({"loose"});
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_DELETE));
    EXPECT_EQ("Are you sure you want to remove the following files from list?",
              m_questions.back().text);
    EXPECT_FALSE(m_rules->FindProcImage(loose));
    ASSERT_TRUE(Until([&] { return Row("loose") < 0; }));
    EXPECT_GE(Row("shared"), 0);
}

TEST_F(ProgramFilesPaneTest, AFileTheHostRefusesToUnbindStaysWhileTheOthersGo)
{
    const std::string first = File("first", {"R2"});
    const std::string second = File("second", {"R2", "R3"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show("R2");
    // Another console took the first file off the host's list already.
    ASSERT_EQ(0u, m_rules->RemoveProcImage(first.c_str()));
    Select({"first", "second"});
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_DELETE));
    // The refused one is still shown as bound; the other one left the rule.
    ASSERT_NE(nullptr, DocFile(first));
    EXPECT_EQ(1u, DocFile(first)->GetRules().size());
    EXPECT_EQ((std::vector<std::string>{"R3"}), HostRules(second));
    ASSERT_TRUE(Until([&] { return Row("second") < 0; }));
    EXPECT_GE(Row("first"), 0);
}

TEST_F(ProgramFilesPaneTest, AMoveOutOfTheQuarantineUnbindsWithoutAQuestion)
{
    const std::string suspect = File("suspect", {"Quarantine"});
    const std::string other = File("other", {"Quarantine"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show(nullptr);
    EXPECT_EQ(DWORD(DROPEFFECT_COPY), m_pane.GetLeftDragEffects());
    Show("Quarantine");
    // The left button moves out of the Quarantine; the right one offers both.
    EXPECT_EQ(DWORD(DROPEFFECT_MOVE), m_pane.GetLeftDragEffects());
    EXPECT_EQ(DWORD(DROPEFFECT_COPY | DROPEFFECT_MOVE), m_pane.GetRightDragEffects());

    // The drop on an allow rule bound both files to it; a copy leaves the Quarantine as is.
    for (const std::string& path : {suspect, other})
        ASSERT_TRUE(m_doc->AddRuleToImage("R1", path));
    Select({"suspect"});
    m_pane.OnDragFinished(DROPEFFECT_COPY);
    EXPECT_EQ((std::vector<std::string>{"Quarantine", "R1"}), HostRules(suspect));
    // A move takes the dragged file out of the Quarantine; it stays registered in R1.
    m_pane.OnDragFinished(DROPEFFECT_MOVE);
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ((std::vector<std::string>{"R1"}), HostRules(suspect));
    EXPECT_EQ((std::vector<std::string>{"Quarantine", "R1"}), HostRules(other));
    ASSERT_TRUE(Until([&] { return Row("suspect") < 0; }));
    EXPECT_GE(Row("other"), 0);

    // A move onto All Program Files leaves the Quarantine; the file stays registered.
    Select({"other"});
    ASSERT_TRUE(m_doc->RemoveRuleFromImage("R1", other));
    m_pane.OnDragFinished(DROPEFFECT_MOVE);
    EXPECT_TRUE(HostRules(other).empty());
    EXPECT_TRUE(m_rules->FindProcImage(other));
    // A move out of All Program Files onto a rule: the file stays registered in that rule.
    Show(nullptr);
    Select({"other"});
    ASSERT_TRUE(m_doc->AddRuleToImage("R2", other));
    m_pane.OnDragFinished(DROPEFFECT_MOVE);
    EXPECT_TRUE(m_rules->FindProcImage(other));
    EXPECT_EQ((std::vector<std::string>{"R2"}), HostRules(other));
}

TEST_F(ProgramFilesPaneTest, CommandsAreEnabledAsTheSelectionAndClipboardAllow)
{
    File("one", {"R1"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show(nullptr);
    ASSERT_TRUE(OpenClipboard(m_pane.GetSafeHwnd()));
    EmptyClipboard();
    CloseClipboard();
    const auto enabled = [&](UINT id)
    {
        BOOL on = FALSE;
        EXPECT_TRUE(m_pane.OnUpdateCommand(id, &on)) << id;
        return on != FALSE;
    };
    m_pane.GetListCtrl().ClearSelection();
    EXPECT_TRUE(enabled(ID_REFRESH_LIST));
    EXPECT_FALSE(enabled(ID_EDIT_DELETE));
    EXPECT_FALSE(enabled(ID_EDIT_PASTE));
    EXPECT_FALSE(enabled(ID_PROPERTIES));
    Select({"one"});
    EXPECT_TRUE(enabled(ID_EDIT_DELETE));
    EXPECT_TRUE(enabled(ID_PROPERTIES));
    // Plain text on the clipboard enables Paste, but holds no program files: nothing
    // happens.
    ASSERT_TRUE(OpenClipboard(m_pane.GetSafeHwnd()));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, BuildClipboardText({Program("pasted") + "\t0\t1\t0\t0\t0:0\t\v"}));
    CloseClipboard();
    EXPECT_TRUE(enabled(ID_EDIT_PASTE));
    ASSERT_TRUE(m_pane.OnCommand(ID_EDIT_PASTE));
    EXPECT_FALSE(m_rules->FindProcImage(Program("pasted")));
    EXPECT_TRUE(m_boxes.Calls().empty());

    // The context menu: its entries, Properties the default; the registration commands
    // need only a connection and a selection.
    const std::vector<CPaneMenuItem> items = m_pane.GetContextMenuItems(0);
    std::vector<std::string> texts;
    for (const CPaneMenuItem& item : items)
        if (item.id)
            texts.push_back(item.text + (item.enabled ? "" : " (off)") +
                            (item.isDefault ? " (default)" : ""));
    EXPECT_EQ((std::vector<std::string>{"Show File Activities", "Insert File(s) into Rule...",
                                        "Update Checksum...", "Delete", "Properties (default)"}),
              texts);
    m_pane.GetListCtrl().ClearSelection();
    for (UINT id : {ID_INSERT_INTO_RULE, ID_UPDATE_CHECKSUM})
        EXPECT_FALSE(enabled(id)) << id;
}
// Properties opens the sheet of the current row's program file, the document's own record.
TEST_F(ProgramFilesPaneTest, PropertiesShowsTheFileAndItsRules)
{
    const std::string path = File("one", {"R1"});
    ASSERT_NO_FATAL_FAILURE(Load());
    Show(nullptr);
    Select({"one"});
    std::vector<std::string> tabs;
    CWindowUser user(path.substr(path.rfind('\\') + 1) + " Properties",
                     [&](HWND sheet)
                     {
                         if (auto* bar = GetWindowWidget(sheet)->findChild<QTabBar*>())
                             for (int i = 0; i < bar->count(); ++i)
                                 tabs.push_back(bar->tabText(i).toStdString());
                         EndDialog(sheet, IDCANCEL);
                     });
    ASSERT_TRUE(m_pane.OnCommand(ID_PROPERTIES));
    ASSERT_TRUE(user.Done());
    EXPECT_EQ((std::vector<std::string>{"File", "Rules"}), tabs);
    EXPECT_TRUE(m_boxes.Calls().empty());
}
} // namespace
