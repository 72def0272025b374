// Insert File(s) into Rule, Update Checksum and Delete of the process panes and the
// program-file pane, chosen in the console's main window against the real service: the
// prompts as the person sees them, and what the host holds afterwards.
#include "CommandsFixture.h"

#include "console/panes/process/ChecksumUpdate.h"
#include "console/shell/LeftView.h"

#include <algorithm>
#include <filesystem>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
using PaneCommandsTest = CCommandsFixture;

constexpr const char* ALL_FILES_ONLY = "<All Program Files> list only";

TEST_F(PaneCommandsTest, ARunningProcessGoesIntoTheRuleChosenFromTheCurrentPane)
{
    // Shield off: programs nobody registered run.
    ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_ONLY));
    AddRule("Office", 0);
    AddRule("Games", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_TRUE(Tree().SelectItem(VIEW_CURRENT));
    CChild& editor = StartCat("editor");
    CChild& viewer = StartCat("viewer");
    for (CChild* child : {&editor, &viewer})
        ASSERT_NO_FATAL_FAILURE(PushStart(*child));
    ASSERT_TRUE(Until([&] { return RowWith(viewer.windowsPath) >= 0; }));
    ASSERT_TRUE(Until([&] { return RowWith(editor.windowsPath) >= 0; }));

    // Cancel in the rule prompt: nothing reaches the host.
    ASSERT_NO_FATAL_FAILURE(SelectRows({viewer.windowsPath}));
    {
        CPromptAnswers person;
        person.Answer(IDCANCEL);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
        ASSERT_EQ(1u, person.Shown().size());
        // Every rule but the Quarantine, newest first, after the list only.
        EXPECT_EQ((std::vector<std::string>{ALL_FILES_ONLY, "Games", "Office"}),
                  person.Shown()[0].lines);
    }
    EXPECT_EQ("unregistered", HostState(viewer.windowsPath));

    // OK with the allow rule: the program is registered, bound to it, and the process,
    // which is no script, is not held to its command line.
    ASSERT_NO_FATAL_FAILURE(SelectRows({editor.windowsPath}));
    {
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose("Office"));
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
        EXPECT_EQ(1u, person.Shown().size()) << "no other prompt for a new file";
    }
    EXPECT_EQ("same", HostState(editor.windowsPath));
    EXPECT_EQ((std::vector<std::string>{"Office"}), HostRules(editor.windowsPath));
    CProcessImage record("");
    ASSERT_EQ(0u, m_rules->GetProcImage(CFullName(editor.windowsPath), record));
    EXPECT_EQ(0u, record.GetCmdLineMask());
    EXPECT_EQ("unregistered", HostState(viewer.windowsPath));
    // The console's own lists follow, and the process runs on.
    ASSERT_NE(nullptr, m_doc->FindProgramFile(editor.windowsPath));
    EXPECT_EQ(1u, m_doc->FindProgramFile(editor.windowsPath)->GetRules().size());
    EXPECT_TRUE(editor.Echo('a', 10000));

    // "<All Program Files> list only": registered, in no rule.
    ASSERT_NO_FATAL_FAILURE(SelectRows({viewer.windowsPath}));
    {
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose(ALL_FILES_ONLY));
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
    }
    EXPECT_EQ("same", HostState(viewer.windowsPath));
    EXPECT_TRUE(HostRules(viewer.windowsPath).empty());
}

TEST_F(PaneCommandsTest, ARecordedProcessInsertedIntoARuleLeavesTheRecordedList)
{
    // Record mode: what would be held runs and is recorded.
    ASSERT_NO_FATAL_FAILURE(StartService(MONITOR_AND_RECORD));
    AddRule("Office", 0);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_TRUE(Tree().SelectItem(VIEW_RECORDED));
    CChild& tool = StartCat("tool");
    ASSERT_NO_FATAL_FAILURE(PushStart(tool));
    ASSERT_TRUE(Until([&] { return RowWith(tool.windowsPath) >= 0; }));
    const auto hostRecorded = [&]
    {
        ProcessList recorded;
        EXPECT_TRUE(m_doc->LoadRecordedList());
        m_doc->CopyRecordedList(recorded);
        return std::count_if(recorded.begin(), recorded.end(),
                             [&](const auto& p) { return p->GetFullPath() == tool.windowsPath; });
    };
    ASSERT_EQ(1, hostRecorded());

    // Cancel: the row and the host's record stay.
    ASSERT_NO_FATAL_FAILURE(SelectRows({tool.windowsPath}));
    {
        CPromptAnswers person;
        person.Answer(IDCANCEL);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
    }
    EXPECT_EQ(1, hostRecorded());
    EXPECT_GE(RowWith(tool.windowsPath), 0);

    {
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose("Office"));
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
    }
    EXPECT_EQ((std::vector<std::string>{"Office"}), HostRules(tool.windowsPath));
    EXPECT_EQ(0, hostRecorded());
    EXPECT_LT(RowWith(tool.windowsPath), 0);
    EXPECT_TRUE(tool.Echo('a', 10000));
}

TEST_F(PaneCommandsTest, FromTheQuarantineAFileGoesIntoTheRuleAndLeavesTheQuarantine)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Office", 0);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("suspect", "Quarantine"));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("other", "Quarantine"));
    const std::string suspect = Program("suspect");
    const std::string other = Program("other");
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    Tree().GetTree()->setCurrentItem(Tree().FindQuarantineItem());
    ASSERT_TRUE(FilesPane().IsQuarantineView());
    ASSERT_NO_FATAL_FAILURE(SelectRows({suspect}));

    // Cancel: the file stays quarantined.
    {
        CPromptAnswers person;
        person.Answer(IDCANCEL);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
    }
    EXPECT_EQ((std::vector<std::string>{"Quarantine"}), HostRules(suspect));

    {
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose("Office"));
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
    }
    EXPECT_EQ((std::vector<std::string>{"Office"}), HostRules(suspect));
    EXPECT_EQ((std::vector<std::string>{"Quarantine"}), HostRules(other));
    ASSERT_TRUE(Until([&] { return RowWith(suspect) < 0; }));
    EXPECT_GE(RowWith(other), 0);

    // Into All Program Files only: the host says it is listed already; the file leaves the
    // Quarantine and stays registered.
    ASSERT_NO_FATAL_FAILURE(SelectRows({other}));
    {
        CPromptAnswers person;
        person.Answer(IDOK, CPromptAnswers::Choose(ALL_FILES_ONLY)).Answer(IDOK);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_INSERT_INTO_RULE));
        ASSERT_EQ(2u, person.Shown().size());
        EXPECT_EQ("The following file(s) already exists in the list:", person.Shown()[1].text);
    }
    EXPECT_TRUE(HostRules(other).empty());
    EXPECT_EQ("same", HostState(other));
    ASSERT_TRUE(Until([&] { return RowWith(other) < 0; }));
}

TEST_F(PaneCommandsTest, AHeldProcessRunsOnceItsChangedFilesChecksumIsUpdated)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Office", 0);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Office"));
    ASSERT_NO_FATAL_FAILURE(Modify("editor"));
    const std::string editor = Program("editor");
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CChild& held = StartCat("editor");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(held.pid); }));
    ASSERT_TRUE(Tree().SelectItem(VIEW_SUSPENDED));
    ASSERT_TRUE(Until([&] { return RowWith(std::to_string(held.pid)) >= 0; }));
    EXPECT_EQ("[Invalid checksum]",
              ListPane().GetListCtrl().GetItemText(RowWith(std::to_string(held.pid)), 3));
    ASSERT_NO_FATAL_FAILURE(SelectRows({std::to_string(held.pid)}));

    // The question names the one file; Cancel keeps the host's checksum.
    {
        CPromptAnswers person;
        person.Answer(IDCANCEL);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_UPDATE_CHECKSUM));
        ASSERT_EQ(1u, person.Shown().size());
        EXPECT_EQ("Do you want to update the checksum for the following file?",
                  person.Shown()[0].text);
        EXPECT_EQ((std::vector<std::string>{editor}), person.Shown()[0].lines);
        EXPECT_FALSE(person.Shown()[0].boldText);
    }
    EXPECT_EQ("modified", HostState(editor));
    EXPECT_GT(GetProcessHoldCount(held.handle), 0);

    // OK: the host stores the file's checksum and judges its process again, which runs.
    // (The host's events about the held process may have built its row anew.)
    ASSERT_NO_FATAL_FAILURE(SelectRows({std::to_string(held.pid)}));
    {
        CPromptAnswers person;
        person.Answer(IDOK);
        ASSERT_NO_FATAL_FAILURE(Choose(ID_UPDATE_CHECKSUM));
    }
    EXPECT_EQ("same", HostState(editor));
    EXPECT_EQ(ChecksumOf(editor), m_doc->FindProgramFile(editor)->GetChecksum());
    ASSERT_TRUE(Until([&] { return GetProcessHoldCount(held.handle) == 0; }));
    EXPECT_TRUE(held.Echo('a', 10000));
}

TEST_F(PaneCommandsTest, ChecksumsOfTheProgramFilePaneAreUpdatedAndFailuresListed)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Office", 0);
    for (const char* program : {"first", "second", "gone"})
        ASSERT_NO_FATAL_FAILURE(AddBoundFile(program, "Office"));
    for (const char* program : {"first", "second"})
        ASSERT_NO_FATAL_FAILURE(Modify(program));
    const std::string first = Program("first");
    const std::string second = Program("second");
    const std::string gone = Program("gone");
    std::filesystem::remove(m_machine.Path("bin/gone"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
    ASSERT_NO_FATAL_FAILURE(SelectRows({first, gone, second}));

    CPromptAnswers person;
    person.Answer(IDOK).Answer(IDOK);
    ASSERT_NO_FATAL_FAILURE(Choose(ID_UPDATE_CHECKSUM));
    ASSERT_EQ(2u, person.Shown().size());
    // The count in the question; the rows in their order (by full path).
    EXPECT_EQ("Do you want to update the checksum for the following 3 files?",
              person.Shown()[0].text);
    EXPECT_EQ((std::vector<std::string>{first, gone, second}), person.Shown()[0].lines);
    // The one the host could not update, in the warning look.
    const CShownPrompt& failed = person.Shown()[1];
    EXPECT_EQ(CHECKSUM_FAILED_ABOVE, failed.text);
    EXPECT_EQ("Please ensure that the file(s) actually exist on the host. For additional "
              "information about this error, check the host log file.",
              failed.below);
    EXPECT_EQ((std::vector<std::string>{gone}), failed.lines);
    EXPECT_TRUE(failed.boldText);
    EXPECT_EQ("#149", failed.icon);
    EXPECT_EQ("same", HostState(first));
    EXPECT_EQ("same", HostState(second));
    // The row shows the new checksum once the pane is built again.
    ASSERT_TRUE(Until(
        [&]
        {
            const int row = RowWith(first);
            return row >= 0 && FilesPane().GetListCtrl().GetItemText(row, 3) ==
                                   std::to_string(static_cast<LONG>(ChecksumOf(first)));
        }));
}

TEST_F(PaneCommandsTest, TheRegistrationCommandsNeedAConnectionAndASelection)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Office", 0);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Office"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    for (const int view : {VIEW_CURRENT, VIEW_SUSPENDED, VIEW_RECORDED, VIEW_LOG})
    {
        ASSERT_TRUE(Tree().SelectItem(view)) << view;
        ListPane().GetListCtrl().ClearSelection();
        for (UINT id : {ID_INSERT_INTO_RULE, ID_UPDATE_CHECKSUM})
        {
            BOOL enabled = TRUE;
            EXPECT_TRUE(ListPane().OnUpdateCommand(id, &enabled)) << view << " " << id;
            EXPECT_FALSE(enabled) << view << " " << id;
        }
    }
    ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
    ASSERT_NO_FATAL_FAILURE(SelectRows({Program("editor")}));
    for (UINT id : {ID_INSERT_INTO_RULE, ID_UPDATE_CHECKSUM})
        EXPECT_TRUE(m_frame->IsCommandEnabled(id)) << id;
    // Without a selection the command does nothing, not even ask.
    ListPane().GetListCtrl().ClearSelection();
    CPromptAnswers nobody;
    EXPECT_FALSE(ListPane().InsertSelectedIntoRule());
    ListPane().UpdateSelectedChecksums();
    EXPECT_TRUE(nobody.Shown().empty());
}

// Delete in the program-file pane asks in the files prompt with its own caption and icon.
TEST_F(PaneCommandsTest, DeleteAsksWithTheRemoveFilesPromptAndCancelRemovesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("R1", 0);
    AddRule("R2", 0);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("solo", "R1"));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("shared", "R1"));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("R2", Program("shared").c_str()));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("loose", ""));
    const std::string solo = Program("solo");
    const std::string shared = Program("shared");
    const std::string loose = Program("loose");
    ASSERT_NO_FATAL_FAILURE(OpenConnected());

    const struct
    {
        const char* rule; // nullptr: All Program Files
        int answer;
        std::vector<std::string> rows;
        const char* text;
        std::vector<std::string> solo, shared, loose; // the host's rules afterwards
        bool soloRegistered, looseRegistered;
    } cases[] = {
        {"R1",
         IDCANCEL,
         {shared, solo},
         "Are you sure you want to remove the following files from rule 'R1'?",
         {"R1"},
         {"R1", "R2"},
         {},
         true,
         true},
        {nullptr,
         IDCANCEL,
         {loose},
         "Are you sure you want to remove the following files from list?",
         {"R1"},
         {"R1", "R2"},
         {},
         true,
         true},
        {"R1",
         IDOK,
         {shared, solo},
         "Are you sure you want to remove the following files from rule 'R1'?",
         {},
         {"R2"},
         {},
         false,
         true},
        {nullptr,
         IDOK,
         {loose},
         "Are you sure you want to remove the following files from list?",
         {},
         {"R2"},
         {},
         false,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.rule ? c.rule : "all") + " " + std::to_string(c.answer));
        if (c.rule)
            Tree().GetTree()->setCurrentItem(Tree().FindProgramFilesItem(c.rule));
        else
            ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
        ASSERT_NO_FATAL_FAILURE(SelectRows(c.rows));
        CPromptAnswers person;
        person.Answer(c.answer);
        ASSERT_TRUE(FilesPane().OnCommand(ID_EDIT_DELETE));
        ASSERT_EQ(1u, person.Shown().size());
        const CShownPrompt& shown = person.Shown()[0];
        EXPECT_EQ("Remove Files", shown.caption);
        EXPECT_EQ(c.text, shown.text);
        EXPECT_EQ("#151", shown.icon);
        EXPECT_FALSE(shown.boldText);
        EXPECT_EQ(c.rows, shown.lines);
        EXPECT_EQ(c.solo, HostRules(solo));
        EXPECT_EQ(c.shared, HostRules(shared));
        EXPECT_EQ(c.soloRegistered, m_rules->FindProcImage(solo) != FALSE);
        EXPECT_EQ(c.looseRegistered, m_rules->FindProcImage(loose) != FALSE);
        EXPECT_TRUE(m_rules->FindProcImage(shared));
        // The rows follow the host.
        for (const std::string& row : c.rows)
        {
            const bool kept = c.answer != IDOK;
            EXPECT_TRUE(Until([&] { return (RowWith(row) >= 0) == kept; })) << row;
        }
    }
}
} // namespace
