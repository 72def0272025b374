// The configuration check against a real service: the batch finds the modified, the removed
// and the pending replaced program files; the wizard offers a page for each list that is not
// empty; Finish updates the checksums that were chosen, sends back the pending selection,
// marks the review as done and removes the chosen files; a checksum the host cannot update
// is listed and shown; the shield question comes when the check was due.
#include "ConfigCheckFixture.h"

namespace
{
class ConfigCheckTest : public CConfigCheckFixture
{
};

TEST_F(ConfigCheckTest, FinishUpdatesWhatWasChosenAndTurnsTheShieldOn)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string same = Registered("same");
    const std::string changed = Registered("changed");
    const std::string patched = Registered("patched");
    const std::string gone = Registered("gone");
    const std::string kept = Registered("kept");
    const std::string target = Registered("target");
    Modify("changed");
    Modify("patched");
    std::filesystem::remove(LinuxPath("gone"));
    std::filesystem::remove(LinuxPath("kept"));
    ASSERT_NO_FATAL_FAILURE(AnnounceReplacement(target, "target.new"));
    ASSERT_EQ(1, m_rules->IsReviewNeeded());
    ASSERT_NE(MONITOR_AND_SUSPEND, m_doc->GetMonitorTask());

    BOOL due = TRUE;
    CConfigCheck check(*m_doc, 0, due, m_noViews);
    m_boxes.QueueAnswer(IDYES);
    CWinWizard& wizard = check.m_wizard;
    CUserScript user;
    user.When(
            "the modified files are offered",
            [&] { return wizard.m_hWnd && Shown(check.m_modifiedPage); },
            [&]
            {
                // The sheet's caption is the page's title.
                EXPECT_EQ("Modified files", GetWindowText(wizard.m_hWnd));
                // A page for each list that is not empty, in this order, and the last one.
                ASSERT_EQ(4, wizard.GetPageCount());
                const UINT ids[] = {IDD_CFG_MODIFIED, IDD_CFG_REPLACE, IDD_CFG_DELETED,
                                    IDD_CFG_FINISH};
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(ids[i], wizard.GetPage(i)->GetPageId()) << i;
                EXPECT_EQ(Rows(check.m_modifiedPage),
                          (std::vector<std::string>{"[ ]" + changed, "[ ]" + patched}));
                EXPECT_EQ("Path",
                          check.m_modifiedPage.GetList()->headerItem()->text(0).toStdString());
                EXPECT_EQ(Buttons(wizard), "BNf");
                // Select All then Clear All, then the user takes one of the two.
                Button(check.m_modifiedPage, IDC_CFG_SELECT_ALL)->click();
                EXPECT_EQ(Rows(check.m_modifiedPage),
                          (std::vector<std::string>{"[x]" + changed, "[x]" + patched}));
                Button(check.m_modifiedPage, IDC_CFG_CLEAR_ALL)->click();
                Check(check.m_modifiedPage, 1);
                ClickOn(Button(wizard, ID_WIZNEXT));
            })
        .When(
            "the pending replacement is offered", [&] { return Shown(check.m_replacePage); },
            [&]
            {
                const QTreeWidget* list = check.m_replacePage.GetList();
                EXPECT_EQ("Old file", list->headerItem()->text(0).toStdString());
                EXPECT_EQ("New file", list->headerItem()->text(1).toStdString());
                EXPECT_EQ(
                    Rows(check.m_replacePage),
                    (std::vector<std::string>{"[ ]" + target + "|" +
                                              *ProgramPathToWindows(LinuxPath("target.new"))}));
                EXPECT_EQ(Buttons(wizard), "BNf");
                Check(check.m_replacePage, 0);
                ClickOn(Button(wizard, ID_WIZNEXT));
            })
        .When(
            "the removed files are offered", [&] { return Shown(check.m_deletedPage); },
            [&]
            {
                EXPECT_EQ(Rows(check.m_deletedPage),
                          (std::vector<std::string>{"[ ]" + gone, "[ ]" + kept}));
                Check(check.m_deletedPage, 0);
                ClickOn(Button(wizard, ID_WIZNEXT));
            })
        .When(
            "the last page asks to finish", [&] { return Shown(check.m_finishPage); },
            [&]
            {
                EXPECT_EQ(Buttons(wizard), "BnF");
                EXPECT_TRUE(check.m_finishPage.m_psp.dwFlags & PSP_HIDEHEADER);
                // The host still has the old state while the wizard runs.
                EXPECT_EQ("modified", HostState(patched));
                ClickOn(Button(wizard, ID_WIZFINISH));
            });
    user.Run(
        [&]
        {
            check.Run();
            return LRESULT(0);
        });

    struct CCase
    {
        const std::string& path;
        const char* state;
    };
    const CCase cases[] = {{same, "same"},         {changed, "modified"}, {patched, "same"},
                           {gone, "unregistered"}, {kept, "missing"},     {target, "same"}};
    for (const CCase& c : cases)
        EXPECT_EQ(c.state, HostState(c.path)) << c.path;
    EXPECT_EQ(nullptr, m_doc->FindProgramFile(gone));
    CPendingFile record;
    ASSERT_TRUE(m_rules->GetPendingItem(0, record));
    EXPECT_EQ(target, record.m_target.GetPath());
    EXPECT_TRUE(record.m_selected);
    EXPECT_EQ(0, m_rules->IsReviewNeeded());
    // The shield question, answered Yes: the shield is on.
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Do you want to turn on the shield now?", m_boxes.Calls()[0].text);
    EXPECT_EQ(UINT(MB_YESNO | MB_ICONQUESTION), m_boxes.Calls()[0].type);
    EXPECT_FALSE(due);
    EXPECT_EQ(MONITOR_AND_SUSPEND, m_doc->GetMonitorTask());
}

// Which lists are not empty decides the pages; nothing at all shows a message instead.
TEST_F(ConfigCheckTest, OnlyListsWithFilesGetAPage)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    struct CCase
    {
        const char* name;
        bool modified, pending, removed;
        std::vector<UINT> pages;
    };
    const CCase cases[] = {
        {"modified", true, false, false, {IDD_CFG_MODIFIED, IDD_CFG_FINISH}},
        {"pending", false, true, false, {IDD_CFG_REPLACE, IDD_CFG_FINISH}},
        {"removed", false, false, true, {IDD_CFG_DELETED, IDD_CFG_FINISH}},
        {"modified and removed",
         true,
         false,
         true,
         {IDD_CFG_MODIFIED, IDD_CFG_DELETED, IDD_CFG_FINISH}},
        {"nothing", false, false, false, {}},
    };
    Registered("same");
    const std::string changed = Registered("changed");
    const std::string gone = Registered("gone");
    const std::string target = Registered("target");
    ASSERT_NO_FATAL_FAILURE(AnnounceReplacement(target, "target.new"));
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The files of the case, as they were registered otherwise.
        std::filesystem::copy_file("/bin/cat", LinuxPath("changed"),
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.modified)
            Modify("changed");
        if (!std::filesystem::exists(LinuxPath("gone")))
            std::filesystem::copy_file("/bin/cat", LinuxPath("gone"));
        if (c.removed)
            std::filesystem::remove(LinuxPath("gone"));
        if (c.pending)
        {
            ASSERT_NO_FATAL_FAILURE(AnnounceReplacement(target, "target.new"));
        }
        else
        {
            CRegKey session;
            ASSERT_EQ(ERROR_SUCCESS, session.Create(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY));
            RegDeleteValue(session, "PendingFileRenameOperations");
        }
        m_boxes.Clear();
        BOOL due = FALSE;
        CConfigCheck check(*m_doc, 0, due, m_noViews);
        std::vector<UINT> pages;
        CUserScript user;
        if (!c.pages.empty())
            user.When(
                "the wizard is up",
                [&] { return check.m_wizard.m_hWnd && Buttons(check.m_wizard) == "BNf"; },
                [&]
                {
                    for (int i = 0; i < check.m_wizard.GetPageCount(); ++i)
                        pages.push_back(check.m_wizard.GetPage(i)->GetPageId());
                    ClickOn(Button(check.m_wizard, IDCANCEL));
                });
        user.Run(
            [&]
            {
                check.Run();
                return LRESULT(0);
            });
        EXPECT_EQ(c.pages, pages);
        if (c.pages.empty())
        {
            EXPECT_EQ(0u, check.m_wizard.m_hWnd);
            ASSERT_EQ(1u, m_boxes.Calls().size());
            EXPECT_EQ("No files modified.", m_boxes.Calls()[0].text);
            EXPECT_EQ(UINT(MB_OK | MB_ICONINFORMATION), m_boxes.Calls()[0].type);
        }
        else
        {
            // Cancel changes nothing and asks nothing: the check was not due.
            EXPECT_TRUE(m_boxes.Calls().empty());
            EXPECT_EQ(c.modified ? "modified" : "same", HostState(changed));
        }
        // Neither a cancelled wizard nor no wizard at all ends the review.
        EXPECT_EQ(c.pending ? 1 : 0, m_rules->IsReviewNeeded());
    }
}

// Finish with nothing checked still ends the review and changes nothing else; a later check
// shows the selection the host keeps, and a cleared check goes back to the host.
TEST_F(ConfigCheckTest, FinishWithNothingCheckedOnlyEndsTheReview)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string changed = Registered("changed");
    const std::string gone = Registered("gone");
    const std::string target = Registered("target");
    Modify("changed");
    std::filesystem::remove(LinuxPath("gone"));
    ASSERT_NO_FATAL_FAILURE(AnnounceReplacement(target, "target.new"));

    // The pending row as the page shows it, and a click on Next or Finish on each page.
    const auto run = [&](const char* pendingRow, bool clearPending)
    {
        BOOL due = FALSE;
        CConfigCheck check(*m_doc, 0, due, m_noViews);
        CUserScript user;
        user.When(
                "the modified files", [&] { return Shown(check.m_modifiedPage); },
                [&] { ClickOn(Button(check.m_wizard, ID_WIZNEXT)); })
            .When(
                "the pending page", [&] { return Shown(check.m_replacePage); },
                [&]
                {
                    ASSERT_EQ(1u, Rows(check.m_replacePage).size());
                    EXPECT_EQ(pendingRow, Rows(check.m_replacePage)[0].substr(0, 3));
                    if (clearPending)
                        Check(check.m_replacePage, 0, false);
                    ClickOn(Button(check.m_wizard, ID_WIZNEXT));
                })
            .When(
                "the removed files", [&] { return Shown(check.m_deletedPage); },
                [&] { ClickOn(Button(check.m_wizard, ID_WIZNEXT)); })
            .When(
                "the last page", [&] { return Shown(check.m_finishPage); },
                // Back and on again keeps the checks.
                [&] { ClickOn(Button(check.m_wizard, ID_WIZBACK)); })
            .When(
                "back on the removed files", [&] { return Shown(check.m_deletedPage); },
                [&] { ClickOn(Button(check.m_wizard, ID_WIZNEXT)); })
            .When(
                "the last page again", [&] { return Shown(check.m_finishPage); },
                [&] { ClickOn(Button(check.m_wizard, ID_WIZFINISH)); });
        user.Run(
            [&]
            {
                check.Run();
                return LRESULT(0);
            });
    };
    ASSERT_EQ(1, m_rules->IsReviewNeeded());
    m_boxes.Clear();
    run("[ ]", false);
    EXPECT_EQ("modified", HostState(changed));
    EXPECT_EQ("missing", HostState(gone));
    CPendingFile record;
    ASSERT_TRUE(m_rules->GetPendingItem(0, record));
    EXPECT_FALSE(record.m_selected);
    EXPECT_EQ(0, m_rules->IsReviewNeeded());
    EXPECT_TRUE(m_boxes.Calls().empty());

    // The host keeps its reviewed list: a selection made since shows checked.
    ASSERT_TRUE(m_doc->UpdatePendingSel(0, TRUE));
    run("[x]", true);
    ASSERT_TRUE(m_rules->GetPendingItem(0, record));
    EXPECT_FALSE(record.m_selected);
}

// A file that goes away before Finish keeps its old checksum: the user is told which.
TEST_F(ConfigCheckTest, AChecksumTheHostCannotUpdateIsListedAndShown)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string changed = Registered("changed");
    const std::string vanishing = Registered("vanishing");
    Modify("changed");
    Modify("vanishing");

    BOOL due = TRUE;
    CConfigCheck check(*m_doc, 0, due, m_noViews);
    m_boxes.QueueAnswer(IDOK);
    m_boxes.QueueAnswer(IDNO);
    CUserScript user;
    user.When(
            "the modified files", [&] { return Shown(check.m_modifiedPage); },
            [&]
            {
                Button(check.m_modifiedPage, IDC_CFG_SELECT_ALL)->click();
                std::filesystem::remove(LinuxPath("vanishing"));
                ClickOn(Button(check.m_wizard, ID_WIZNEXT));
            })
        .When(
            "the last page", [&] { return Shown(check.m_finishPage); },
            [&] { ClickOn(Button(check.m_wizard, ID_WIZFINISH)); });
    user.Run(
        [&]
        {
            check.Run();
            return LRESULT(0);
        });
    EXPECT_EQ("same", HostState(changed));
    EXPECT_EQ(std::vector<std::string>{vanishing}, check.m_update.m_failedChecksums);
    const auto calls = m_boxes.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("The checksums of these files could not be updated:\n\n" + vanishing, calls[0].text);
    EXPECT_EQ(UINT(MB_OK | MB_ICONERROR), calls[0].type);
    // The shield question still comes; No leaves the shield as it was.
    EXPECT_EQ("Do you want to turn on the shield now?", calls[1].text);
    EXPECT_NE(MONITOR_AND_SUSPEND, m_doc->GetMonitorTask());
}
} // namespace
