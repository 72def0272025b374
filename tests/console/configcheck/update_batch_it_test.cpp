// The batch dialog against a real service: each mode handles its objects one per tick and
// shows the object and what remains; unknown modes show nothing; a failed registration
// step ends the run; the user can stop a batch between two objects.
#include "ConfigCheckFixture.h"

#include <QProgressBar>
#include <QTest>

#include <functional>

namespace
{
// Candidates whose steps the test watches and steers.
class CTestCandidates : public IUpdateCandidates
{
  public:
    // Here -1 marks an object whose existence was never reported, apart from the answers 0 and 1.
    // The size is read from m_paths after the move into it, which works because m_paths is
    // declared before m_exists.
    explicit CTestCandidates(std::vector<std::string> paths)
        : m_paths(std::move(paths)), m_exists(m_paths.size(), -1)
    {
    }
    size_t GetCount() const override { return m_paths.size(); }
    std::string GetPath(size_t index) const override { return m_paths[index]; }
    void SetExists(size_t index, BOOL exists) override
    {
        m_exists[index] = exists;
        Seen(index);
    }
    BOOL Register(size_t index, CUpdateSysConfigDlg& dialog) override
    {
        // The dialog is noted before the step runs, since steps reach its window through m_dialog.
        m_dialog = &dialog;
        Seen(index);
        // The index is recorded before the step answers, so an object whose step fails is in the
        // list too.
        m_registered.push_back(index);
        return m_step ? m_step(index) : TRUE;
    }

    // What the dialog showed while the step ran: "object|remaining".
    void Seen(size_t)
    {
        m_seen.push_back(Text(IDC_UPDATE_OBJECT) + "|" + Text(IDC_UPDATE_REMAINING));
    }
    std::string Text(int id) const
    {
        // The window is asked for at each call, because the handle does not exist yet when the
        // candidates are set up.
        return GetWindowText(GetDlgItem(m_window ? m_window() : 0, id));
    }

    std::vector<std::string> m_paths;
    std::vector<int> m_exists;
    std::vector<size_t> m_registered;
    std::vector<std::string> m_seen;
    std::function<BOOL(size_t)> m_step;
    std::function<HWND()> m_window;
    CUpdateSysConfigDlg* m_dialog = nullptr;
};

class UpdateBatchTest : public CConfigCheckFixture
{
  protected:
    LRESULT RunBatch(CUpdateSysConfigDlg& dialog, CTestCandidates* candidates = nullptr)
    {
        if (candidates)
        {
            // The lambda reads m_hWnd when called, as DoModal creates the window only later. It
            // refers to the dialog, so the candidates must not ask for texts once the dialog is
            // gone.
            candidates->m_window = [&dialog] { return dialog.m_hWnd; };
            dialog.m_pCandidates = candidates;
        }
        return dialog.DoModal();
    }
};

TEST_F(UpdateBatchTest, AnUnknownModeShowsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The values lie below and above the known modes. The answer -1 differs from both IDOK and
    // IDCANCEL, so a caller can tell that no batch ran.
    for (int mode : {0, 6, -1})
    {
        CUpdateSysConfigDlg dialog(*m_doc);
        dialog.m_nMode = mode;
        EXPECT_EQ(-1, dialog.DoModal()) << mode;
        EXPECT_EQ(0u, dialog.m_hWnd);
    }
}

TEST_F(UpdateBatchTest, TheChecksumModesUpdateTheHostAndListWhatFailed)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string one = Registered("one");
    const std::string two = Registered("two");
    Modify("one");
    Modify("two");
    struct CCase
    {
        const char* name;
        int mode;
        bool writable;
        std::vector<std::string> paths; // mode 3
        std::vector<std::string> same, failed;
    };
    // The order matters, as the cases share the two modified files. The read-only session changes
    // nothing, so "one" is still modified for the second case; that one leaves "two" modified, and
    // the last case brings both up to date.
    const CCase cases[] = {
        {"listed, read-only session", UPDATE_LISTED_CHECKSUMS, false, {one}, {}, {one}},
        {"listed", UPDATE_LISTED_CHECKSUMS, true, {one}, {one}, {}},
        {"all", UPDATE_ALL_CHECKSUMS, true, {}, {one, two}, {}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a session with its own rights, so the previous one is closed first.
        m_doc->Disconnect(TRUE);
        if (c.writable)
            ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE));
        else
            ASSERT_TRUE(m_doc->Connect("", "reader", "rpw", TRUE, FALSE, FALSE));
        CUpdateSysConfigDlg dialog(*m_doc);
        dialog.m_nMode = c.mode;
        dialog.m_paths = c.paths;
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(c.failed, dialog.m_failedChecksums);
        for (const std::string& path : c.same)
            EXPECT_EQ("same", HostState(path)) << path;
        if (c.mode == UPDATE_ALL_CHECKSUMS)
        {
            EXPECT_EQ(2u, m_doc->GetProgramFiles().size()) << "loaded by the dialog";
        }
        else
        {
            EXPECT_EQ("modified", HostState(two)) << "not listed";
        }
    }
}

TEST_F(UpdateBatchTest, TheExaminingPassAsksTheHostWithoutShowingPaths)
{
    const std::string present = Program("present");
    // Only the path is formed here; no file is made, so the host has to report it as missing.
    const std::string absent = *ProgramPathToWindows(LinuxPath("absent"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    CTestCandidates candidates({present, absent, present});
    CUpdateSysConfigDlg dialog(*m_doc);
    dialog.m_nMode = UPDATE_EXAMINE_CANDIDATES;
    EXPECT_EQ(IDOK, RunBatch(dialog, &candidates));
    EXPECT_EQ(candidates.m_exists, (std::vector<int>{1, 0, 1}));
    // Nothing stands before the bar because this mode shows no path. The first object still sees
    // the "X" of the untouched text; after that the count is the total less the index: 3 - 1 = 2,
    // then 3 - 2 = 1.
    EXPECT_EQ(candidates.m_seen,
              (std::vector<std::string>{"|X objects remaining", "|2 objects remaining",
                                        "|1 objects remaining"}));
    EXPECT_EQ(3u, dialog.GetIndex());
}

TEST_F(UpdateBatchTest, TheRegistrationRunShowsEachPathAndStopsAtAFailedStep)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    CTestCandidates candidates({"C:\\a.exe", "C:\\b.exe", "C:\\c.exe"});
    candidates.m_step = [&](size_t index)
    {
        // The bar exists only while the dialog is open, so its range is checked from inside a
        // step. Its maximum is the number of candidates.
        EXPECT_EQ(3,
                  dynamic_cast<QProgressBar*>(
                      GetWindowWidget(GetDlgItem(candidates.m_dialog->m_hWnd, IDC_UPDATE_PROGRESS)))
                      ->maximum());
        return index != 1;
    };
    CUpdateSysConfigDlg dialog(*m_doc);
    dialog.m_nMode = UPDATE_REGISTER_CANDIDATES;
    // The old text is set to show that the run clears it.
    dialog.m_strCurrentRule = "left over";
    dialog.m_strText = "Please wait while Quillorvane registers the programs...";
    EXPECT_EQ(IDCANCEL, RunBatch(dialog, &candidates));
    // The step for index 1 fails, so the third path is never started, and the run answers IDCANCEL
    // just as it does when the user stops it.
    EXPECT_EQ(candidates.m_registered, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(candidates.m_seen, (std::vector<std::string>{"C:\\a.exe|X objects remaining",
                                                           "C:\\b.exe|2 objects remaining"}));
    EXPECT_EQ("", dialog.m_strCurrentRule);

    // Every step succeeding ends the run with OK.
    CTestCandidates all({"C:\\a.exe", "C:\\b.exe"});
    CUpdateSysConfigDlg again(*m_doc);
    again.m_nMode = UPDATE_REGISTER_CANDIDATES;
    EXPECT_EQ(IDOK, RunBatch(again, &all));
    EXPECT_EQ(all.m_registered, (std::vector<size_t>{0, 1}));
}

TEST_F(UpdateBatchTest, TheUserStopsABatchBetweenTwoObjects)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    struct CCase
    {
        const char* name;
        std::function<void(HWND)> stop;
    };
    const CCase cases[] = {
        {"the Cancel button", [](HWND dialog)
         { qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, IDCANCEL)))->click(); }},
        {"closing the window", [](HWND dialog) { SendMessage(dialog, WM_CLOSE, 0, 0); }},
        {"Escape", [](HWND dialog) { QTest::keyClick(GetWindowWidget(dialog), Qt::Key_Escape); }},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestCandidates candidates({"C:\\a.exe", "C:\\b.exe", "C:\\c.exe", "C:\\d.exe"});
        candidates.m_step = [&](size_t index)
        {
            // The stop comes from inside the second step, which still returns TRUE. The end of the
            // run is therefore due to the user's request and not to a failed step.
            if (index == 1)
                c.stop(candidates.m_dialog->m_hWnd);
            return TRUE;
        };
        CUpdateSysConfigDlg dialog(*m_doc);
        dialog.m_nMode = UPDATE_REGISTER_CANDIDATES;
        EXPECT_EQ(IDCANCEL, RunBatch(dialog, &candidates));
        // The object being handled is finished; the next one is not started.
        EXPECT_EQ(candidates.m_registered, (std::vector<size_t>{0, 1}));
    }
}
} // namespace
