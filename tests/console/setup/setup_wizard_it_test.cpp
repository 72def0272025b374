// The setup wizard against a real service: the scans fill each page from the host, the
// rows chosen are stored when a page is left with Next, and Finish applies them: the
// Quarantine rule, the rules and registrations in their order, the administrator, the
// saved configuration, the shield mode and the Readme; a failure in the middle stops what
// follows and is reported.
#include "SetupHostFixture.h"
#include "tests/console/wizards/UserScript.h"

#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/setup/SetupFinishedDlg.h"
#include "console/panes/setup/SetupScans.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

namespace
{
using Rows = std::vector<std::vector<std::string>>;

// Each row's texts in the visible columns, and whether it is selected ("*" first).
Rows Table(const QTableWidget* list)
{
    // Column 0 stands for the whole row's selection, because Select and Deselect below change full
    // rows. That cell must exist in each row, as it is read without a check.
    Rows rows;
    for (int r = 0; r < list->rowCount(); ++r)
    {
        std::vector<std::string> row{list->item(r, 0)->isSelected() ? "*" : " "};
        // Hidden columns are left out, so a position in the result is not a column number of the
        // list: index 0 is the mark and index 1 the first column in sight. A cell with no item
        // gives an empty text, which keeps the later texts in their places.
        for (int c = 0; c < list->columnCount(); ++c)
            if (!list->isColumnHidden(c))
                row.push_back(list->item(r, c) ? list->item(r, c)->text().toStdString() : "");
        rows.push_back(row);
    }
    return rows;
}

// Skips the same hidden columns as Table, so the name at index i belongs to the text at index i +
// 1 of each of its rows.
std::vector<std::string> Headers(const QTableWidget* list)
{
    std::vector<std::string> headers;
    for (int c = 0; c < list->columnCount(); ++c)
        if (!list->isColumnHidden(c))
            headers.push_back(list->horizontalHeaderItem(c)->text().toStdString());
    return headers;
}

// Works on the selection model with the Rows flag, so the whole row changes and the other rows
// keep their state. A plain click on a row could replace the selection instead.
void Deselect(QTableWidget* list, int row)
{
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

// Adds the row to what is already selected rather than replacing it.
void Select(QTableWidget* list, int row)
{
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The script's conditions are asked over and over, also before a page has been created, so a
// missing widget counts as not shown. Qt's isVisible also needs the parents to be visible, so a
// page the sheet is not showing does not pass.
bool Shown(const CDialog& page)
{
    QWidget* w = GetWindowWidget(page.m_hWnd);
    return w && w->isVisible();
}

// Gives 0 while no modal window is up; callers must check that before they look for controls in
// it.
HWND ActiveDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? GetWindowHandle(modal) : 0;
}

// The dialog is known by a control that it has, not by its title, and a handle of 0 is accepted as
// "no".
bool IsFinishedDialog(HWND dialog)
{
    return dialog && GetDlgItem(dialog, IDC_SETUP_FINISHED_TEXT) != 0;
}

// The administrator while the setup is applied, looking at every turn of the loop (so at
// every object of a batch): stops the registration run with Cancel once it has done
// `stopAfter` of its `total` objects (never when -1), and closes the finished dialog,
// remembering that it came.
class CApplyWatcher
{
  public:
    // An interval of 0 makes the timer fire on each pass of the event loop, so Look runs inside
    // the modal loop that ApplySetupChoices keeps going. The lambda holds `this`, and the
    // connection ends with the timer, which is a member.
    CApplyWatcher(size_t total, int stopAfter) : m_total(total), m_stopAfter(stopAfter)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(0);
    }

    bool m_bFinishedShown = false;
    // Stays -1 until Cancel is pressed. A case that never cancels also has -1 as its `stopAfter`,
    // so the test can compare the two directly in both kinds of case.
    int m_nStoppedAt = -1;

  private:
    void Look()
    {
        const HWND dialog = ActiveDialog();
        // Checked before anything else, so that a finished dialog that comes unexpectedly is
        // closed and recorded, and does not keep the modal call waiting for an answer.
        if (IsFinishedDialog(dialog))
        {
            m_bFinishedShown = true;
            EndDialog(dialog, IDOK);
            return;
        }
        // Cancel is pressed at most once, and only while the dialog's text names the registration
        // step. The test on `m_stopAfter` also makes sure that the cast to size_t further down
        // gets no negative number.
        if (!dialog || m_stopAfter < 0 || m_nStoppedAt >= 0 ||
            GetWindowText(GetDlgItem(dialog, IDC_UPDATE_TEXT)) != "Registering files...")
            return;
        // Starts at the total, so a text that does not hold a count yet is read as nothing done.
        // With 12 objects and "9 objects remaining", `done` is 12 - 9 = 3, and a `stopAfter` of 3
        // presses Cancel.
        size_t remaining = m_total;
        std::sscanf(GetWindowText(GetDlgItem(dialog, IDC_UPDATE_REMAINING)).c_str(),
                    "%zu objects remaining", &remaining);
        const size_t done = m_total - remaining;
        if (done < static_cast<size_t>(m_stopAfter))
            return;
        // Keeps the count really seen, not the one asked for: if the run had gone on to 4 before
        // this look, the test's comparison with 3 would fail. It is set before the click, so later
        // turns stop at the check above.
        m_nStoppedAt = static_cast<int>(done);
        ClickOn(qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, IDCANCEL))));
    }

    // Must be the length of the list being registered, since the number of objects done is worked
    // out from it.
    size_t m_total;
    int m_stopAfter;
    QTimer m_timer;
};

class SetupWizardTest : public CSetupHostFixture
{
  protected:
    std::string D(const std::string& rest) const { return "D:\\apps\\" + rest; }
    // A file of the Windows folder ("system32\\x.exe") as the host names it.
    std::string Win(std::string rest) const
    {
        // Path takes a Linux path, so the backslashes are turned first, and the result is
        // translated back to the host's naming. "system32\\cmd.exe" goes in as
        // "Windows/system32/cmd.exe" under the test machine's root, and no drive letter is written
        // down here.
        std::replace(rest.begin(), rest.end(), '\\', '/');
        const std::optional<std::string> path =
            LinuxPathToWindows(m_machine.Path("Windows/" + rest));
        // An EXPECT, because ASSERT can't be used in a function that returns a value. The empty
        // text returned after a failure then fails the caller's comparison too.
        EXPECT_TRUE(path.has_value()) << rest;
        return path.value_or("");
    }
    QPushButton* Button(const CSetupWizardSheet& sheet, int id) const
    {
        return qobject_cast<QPushButton*>(GetWindowWidget(sheet.GetDlgItem(id)));
    }
    void Next(const CSetupWizardSheet& sheet) const { ClickOn(Button(sheet, ID_WIZNEXT)); }
    std::vector<std::string> Boxes() const
    {
        // Texts rather than a count, so that a failed comparison prints what the boxes said.
        std::vector<std::string> texts;
        for (const auto& call : m_boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }
    // Ends the finished dialog when it comes (with the Readme box as given).
    void CloseFinishedDialog(CUserScript& user, bool readme)
    {
        // Only adds a step to the script; nothing happens until Run drives the dialog's loop. The
        // Readme box is set before OK is clicked, since its state has to be in place when the
        // dialog ends.
        user.When(
            "the finished dialog is shown", [] { return IsFinishedDialog(ActiveDialog()); },
            [readme]
            {
                const HWND dialog = ActiveDialog();
                auto* box = qobject_cast<QCheckBox*>(
                    GetWindowWidget(GetDlgItem(dialog, IDC_LAUNCH_README)));
                ASSERT_NE(box, nullptr);
                EXPECT_TRUE(box->isChecked());
                EXPECT_EQ(GetWindowText(GetDlgItem(dialog, IDC_SETUP_FINISHED_TEXT)),
                          "The Quillorvane setup wizard is now completed.");
                box->setChecked(readme);
                ClickOn(qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, IDOK))));
            });
    }
};

TEST_F(SetupWizardTest, ScansFillThePagesAndFinishAppliesTheChoices)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // A running copy of the startup editor (already allowed by its startup entry) and a
    // program that only runs.
    Copy("/bin/cat", "d/apps/tool.exe");
    // Stays unselected on the current page, which makes it the counterpart of tool.exe in the
    // checks of the shield at the end.
    Copy("/bin/cat", "d/apps/idle.exe");
    ASSERT_NO_FATAL_FAILURE(Run(m_machine.Path("d/apps/editor.exe"), "\"D:\\apps\\editor.exe\""));
    ASSERT_NO_FATAL_FAILURE(Run(m_machine.Path("d/apps/tool.exe"), "\"D:\\apps\\tool.exe\" -u"));
    // The list holds pointers, so this reference stays good when the next Run adds another child
    // to it.
    CChild& toolChild = *m_children.back();
    // Running but not chosen: the shield holds it once the setup is applied.
    ASSERT_NO_FATAL_FAILURE(Run(m_machine.Path("d/apps/idle.exe"), "\"D:\\apps\\idle.exe\""));
    CChild& idleChild = *m_children.back();
    const std::string readme = m_app + "\\Readme.rtf";
    const std::string today = CurrentRuleName();

    // Must outlive both runs below: the choices made during DoModal stay in the sheet, where the
    // test reads them and ApplySetup uses them.
    CSetupWizardSheet sheet(*m_doc, 0);
    CUserScript user;
    const auto list = [](CSetupListDlg& dlg) { return dlg.List(); };
    // All steps are given before Run, because DoModal does not return until the wizard ends. Each
    // action finishes by clicking the button that makes the next step's condition come true, so a
    // page that refuses to go on stops the script there.
    user.When(
            "the host is scanned", [&] { return sheet.IsScanned() && Shown(sheet.m_wp1stSetup); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_hWnd), "Quillorvane Setup Wizard - Step 1 of 8");
                EXPECT_EQ(Boxes(), std::vector<std::string>{}) << "no scan failed";
                Next(sheet);
            })
        .When(
            "the system page", [&] { return Shown(sheet.m_wpSysProcs.m_dlg); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_hWnd), "Quillorvane Setup Wizard - Step 2 of 8");
                QTableWidget* l = list(sheet.m_wpSysProcs.m_dlg);
                EXPECT_EQ(Headers(l), (std::vector<std::string>{"Name", "Path"}));
                // Only what the host has, in the table's order, every row selected.
                EXPECT_EQ(Table(l), (Rows{{"*", "spoolsv.exe", Win("system32\\spoolsv.exe")},
                                          {"*", "svchost.exe", Win("system32\\svchost.exe")},
                                          {"*", "explorer.exe", Win("explorer.exe")},
                                          {"*", "cmd.exe", Win("cmd.exe")},
                                          {"*", "rundll32.exe", Win("system32\\rundll32.exe")}}));
                // Row 1 is svchost.exe. It must be missing from the stored choices and from the
                // registered program files further down.
                Deselect(l, 1);
                Next(sheet);
            })
        .When(
            "the startup page", [&] { return Shown(sheet.m_wpStartupProcs.m_dlg); },
            [&]
            {
                QTableWidget* l = list(sheet.m_wpStartupProcs.m_dlg);
                const std::string at = "HKEY_LOCAL_MACHINE\\" + std::string(RUN_KEY_MACHINE);
                EXPECT_EQ(Headers(l),
                          (std::vector<std::string>{"Path", "Command line", "Invoked from"}));
                // The command line column has the arguments without the program itself. For
                // wscript.exe that is the script's path, which comes back below as its one stored
                // command line.
                EXPECT_EQ(Table(l), (Rows{{"*", D("editor.exe"), "-tray", at},
                                          {"*", D("wscript.exe"), "D:\\apps\\job.vbs", at}}));
                Next(sheet);
            })
        .When(
            "the screen-saver page", [&] { return Shown(sheet.m_wpScrnSave.m_dlg); },
            [&]
            {
                QTableWidget* l = list(sheet.m_wpScrnSave.m_dlg);
                // In the host's folder order.
                Rows rows = Table(l);
                // The folder's order is not fixed, so the rows are sorted before they are
                // compared. Both begin with "*", which leaves the name to decide.
                std::sort(rows.begin(), rows.end());
                EXPECT_EQ(rows, (Rows{{"*", "logon.scr", Win("system32\\logon.scr")},
                                      {"*", "ribbons.scr", Win("system32\\ribbons.scr")}}));
                // With exactly two rows, the one that is not row 0 must be row 1; the choice on
                // the next line depends on this.
                ASSERT_EQ(l->rowCount(), 2);
                const int ribbons = l->item(0, 0)->text() == "ribbons.scr" ? 0 : 1;
                Deselect(l, ribbons);
                Next(sheet);
            })
        .When(
            "the miscellaneous page", [&] { return Shown(sheet.m_wpMiscProcs.m_dlg); },
            [&]
            {
                QTableWidget* l = list(sheet.m_wpMiscProcs.m_dlg);
                EXPECT_EQ(Headers(l), (std::vector<std::string>{"Path", "Description"}));
                const Rows rows = Table(l);
                // Fatal, since the checks below index four rows. In each row, index 1 is the path
                // and index 2 the description.
                ASSERT_EQ(rows.size(), 4u);
                EXPECT_EQ(rows[0][1], "D:\\suite\\Tellwick.exe");
                EXPECT_EQ(rows[0][2].rfind("Mervantel ", 0), 0u) << rows[0][2];
                EXPECT_EQ(rows[1],
                          (std::vector<std::string>{"*", D("writer.exe"), "(*.doc) application"}));
                EXPECT_EQ(rows[2], (std::vector<std::string>{"*", D("mailer.exe"), "Mail client"}));
                EXPECT_EQ(rows[3],
                          (std::vector<std::string>{"*", D("reader.exe"), "*.rtf application"}));
                Next(sheet);
            })
        .When(
            "the current page", [&] { return Shown(sheet.m_wpCurrentProcs.m_dlg); },
            [&]
            {
                QTableWidget* l = list(sheet.m_wpCurrentProcs.m_dlg);
                EXPECT_EQ(Headers(l), (std::vector<std::string>{"Image", "PID", "Path"}));
                // The editor is allowed as a startup program already; nothing is chosen.
                int tool = -1;
                std::vector<std::string> paths;
                for (int r = 0; r < l->rowCount(); ++r)
                {
                    // Read by the list's real column number. The path is column 5 although it is
                    // the third header in sight, because the columns between are hidden.
                    const std::string path = l->item(r, 5)->text().toStdString();
                    paths.push_back(path);
                    if (path == D("tool.exe"))
                        tool = r;
                    EXPECT_FALSE(l->item(r, 0)->isSelected()) << path;
                }
                // The order of running processes is not fixed, so the paths are compared sorted.
                // editor.exe is running as well, but must not be here.
                std::sort(paths.begin(), paths.end());
                EXPECT_EQ(paths, (std::vector<std::string>{D("idle.exe"), D("tool.exe")}));
                // Stops before -1 could be used as a row number.
                ASSERT_NE(tool, -1);
                EXPECT_EQ(l->item(tool, 1)->text().toStdString(), std::to_string(toolChild.pid));
                EXPECT_TRUE(l->item(tool, 1)->textAlignment() & Qt::AlignRight);
                // The one choice on this page; idle.exe is left as it is.
                Select(l, tool);
                Next(sheet);
            })
        .When(
            "the administrator page", [&] { return Shown(sheet.m_wpAdmin.m_dlg); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_NAME)),
                          "Administrator");
                // The name is already filled in, so typing starts at the password.
                EXPECT_EQ(GetFocus(), sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_PASSWORD));
                struct CCase
                {
                    const char* password;
                    const char* confirm;
                    const char* message;
                };
                // Each case must give its own message and keep the page open. The last one shows
                // that the comparison minds upper and lower case: "Secret1" and "secret1" do not
                // match.
                const CCase cases[] = {{"", "", "Please enter a password."},
                                       {"Secret1", "",
                                        "Please confirm by typing the same password in\nthe "
                                        "'Confirm password' text box."},
                                       {"Secret1", "secret1",
                                        "The passwords you typed do not match.\nType the "
                                        "same password in both text boxes."}};
                for (const CCase& c : cases)
                {
                    // Cleared in each round, so that exactly one box, the one for this case, is
                    // compared.
                    m_boxes.Clear();
                    SetWindowText(sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_PASSWORD), c.password);
                    SetWindowText(sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_CONFIRM), c.confirm);
                    Next(sheet);
                    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
                    EXPECT_TRUE(Shown(sheet.m_wpAdmin.m_dlg)) << c.message;
                }
                m_boxes.Clear();
                SetWindowText(sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_NAME), "Setup Admin");
                // The password box is not set again: it still holds "Secret1" from the last case,
                // so only the confirmation has to be put right.
                SetWindowText(sheet.m_wpAdmin.m_dlg.GetDlgItem(IDC_ADMIN_CONFIRM), "Secret1");
                Next(sheet);
            })
        .When(
            "the finish page", [&] { return Shown(sheet.m_wpFinish.m_dlg); },
            [&]
            {
                EXPECT_EQ(GetWindowText(sheet.m_hWnd), "Quillorvane Setup Wizard - Step 8 of 8");
                EXPECT_TRUE(Button(sheet, ID_WIZFINISH)->isEnabled());
                ClickOn(Button(sheet, ID_WIZFINISH));
            });
    ASSERT_EQ(user.Run([&] { return sheet.DoModal(); }, 60000), ID_WIZFINISH);

    // What Next stored.
    const auto selected = [&](ESetupList which)
    {
        // The lists also keep the rows that were not chosen, so the flag has to be checked; the
        // order is that of the list.
        std::vector<std::string> paths;
        for (const auto& item : sheet.Choices().lists[which])
            if (item->m_bSelected)
                paths.push_back(item->GetFullPath());
        return paths;
    };
    // Four of the five rows shown, in the same order, with svchost.exe left out.
    EXPECT_EQ(selected(SETUP_SYSTEM),
              (std::vector<std::string>{Win("system32\\spoolsv.exe"), Win("explorer.exe"),
                                        Win("cmd.exe"), Win("system32\\rundll32.exe")}));
    EXPECT_EQ(selected(SETUP_SCREEN_SAVERS), std::vector<std::string>{Win("system32\\logon.scr")});
    EXPECT_EQ(selected(SETUP_CURRENT), std::vector<std::string>{D("tool.exe")});

    // Applying it.
    CUserScript finished;
    CloseFinishedDialog(finished, true);
    // Only boxes shown while the choices are applied count from here on.
    m_boxes.Clear();
    // The text after the comparison is built only when it fails, so the lambda gathers the boxes
    // at that moment.
    ASSERT_EQ(finished.Run([&] { return sheet.ApplySetup(0); }, 60000), TRUE) << [&]
    {
        std::string all;
        for (const std::string& box : Boxes())
            all += box + "\n";
        return all;
    }();
    EXPECT_EQ(Boxes(), std::vector<std::string>{});

    // The rules in the order they were made, the program files in registration order.
    std::vector<std::string> rules;
    for (const auto& rule : m_doc->GetRules())
        rules.push_back(rule->GetName());
    // The rules follow the files registered below: tool.exe brings the rule named by
    // CurrentRuleName, logon.scr "Screen savers", then come the system and startup programs. The
    // miscellaneous programs are split, with "Office" before "MyAllowRule".
    EXPECT_EQ(rules, (std::vector<std::string>{"Quarantine", today, "Screen savers", "System",
                                               "Startup", "Office", "MyAllowRule"}));
    std::vector<std::string> files;
    for (const auto& file : m_doc->GetProgramFiles())
        files.push_back(file->GetFullPath());
    // Twelve files, which is not the order of the pages: the running program comes first, and
    // Tellwick.exe, the first row of the miscellaneous page, comes last. editor.exe appears once,
    // although it was both a startup program and running.
    EXPECT_EQ(files, (std::vector<std::string>{
                         D("tool.exe"), Win("system32\\logon.scr"), Win("system32\\spoolsv.exe"),
                         Win("explorer.exe"), Win("cmd.exe"), Win("system32\\rundll32.exe"),
                         D("editor.exe"), D("wscript.exe"), D("writer.exe"), D("mailer.exe"),
                         D("reader.exe"), "D:\\suite\\Tellwick.exe"}));

    // As the host has them now.
    ASSERT_TRUE(m_doc->LoadRules());
    ASSERT_TRUE(m_doc->LoadProgramFiles());
    // Comes after both loads, since it ties the loaded files to the loaded rules; the check of
    // each file's rules below depends on it.
    ASSERT_TRUE(m_doc->UpdateRuleBindings());
    const CRule* quarantine = m_doc->FindRule("Quarantine");
    ASSERT_NE(quarantine, nullptr);
    EXPECT_EQ(quarantine->GetType(), RULE_TYPE_BLOCK);
    EXPECT_EQ(quarantine->GetBlockAction(), RULE_ACTION_TERMINATE);
    for (const char* name : {"System", "Startup", "Screen savers", "Office", "MyAllowRule"})
    {
        const CRule* rule = m_doc->FindRule(name);
        ASSERT_NE(rule, nullptr) << name;
        EXPECT_EQ(rule->GetType(), RULE_TYPE_ALLOW) << name;
        EXPECT_FALSE(rule->GetAllProcesses()) << name;
    }
    struct CFile
    {
        std::string path;
        std::string rule;
        DWORD mask;
        std::vector<std::string> commandLines;
    };
    // A mask of 1 does not need a stored command line: cmd.exe has the mask and an empty list.
    // editor.exe was found with "-tray", yet has mask 0 and nothing stored, so ordinary startup
    // arguments are not kept.
    const CFile expected[] = {{D("tool.exe"), today, 0, {}},
                              {Win("cmd.exe"), "System", 1, {}},
                              {D("editor.exe"), "Startup", 0, {}},
                              // A script's host may run only the script it was found with.
                              {D("wscript.exe"), "Startup", 1, {"D:\\apps\\job.vbs"}},
                              {D("reader.exe"), "Office", 0, {}},
                              {"D:\\suite\\Tellwick.exe", "MyAllowRule", 0, {}}};
    for (const CFile& e : expected)
    {
        SCOPED_TRACE(e.path);
        CProcessImage* file = m_doc->FindProgramFile(e.path);
        ASSERT_NE(file, nullptr);
        std::vector<std::string> names;
        for (const CRule* rule : file->GetRules())
            names.push_back(rule->GetName());
        // Compares the whole list, so a file bound to a second rule fails as well.
        EXPECT_EQ(names, std::vector<std::string>{e.rule});
        EXPECT_EQ(file->GetCmdLineMask(), e.mask);
        EXPECT_EQ(file->GetCommandLines(), e.commandLines);
        // A checksum other than 0 shows that the file itself was read when it was registered.
        EXPECT_NE(file->GetChecksum(), 0u);
    }
    // Not chosen: never registered.
    for (const std::string& path : {Win("system32\\svchost.exe"), Win("system32\\ribbons.scr")})
        EXPECT_EQ(m_doc->FindProgramFile(path), nullptr) << path;

    // The administrator, the saved configuration and the shield.
    ASSERT_TRUE(m_doc->LoadUsers());
    // Points into the document's own list of users, so it may be used only until the users are
    // loaded again.
    const CQVUser* admin = nullptr;
    for (const auto& user : m_doc->GetUsers())
        if (user->GetName() == "Setup Admin")
            admin = user.get();
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->GetLevel(), QV_LEVEL_ADMIN);
    EXPECT_EQ(admin->GetDescription(), "Administrator account");
    EXPECT_FALSE(m_doc->QueryModified());
    // "MyAllowRule" is the last rule made, so finding it in the file shows that the configuration
    // was saved after all the rules were there.
    EXPECT_NE(ReadFileText(m_machine.Path("app/Config/QVRules.xml")).find("MyAllowRule"),
              std::string::npos);
    // Asked of the monitor itself and then through the document's session; both must give the new
    // mode.
    EXPECT_EQ(m_monitor->GetMonitorTask(), 10);
    EXPECT_EQ(m_doc->MonitorGetTask(), 10);
    // The rules were applied under the shield: what was not chosen is held, what was runs.
    CProcess held(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_SUSPENDED, idleChild.pid, held));
    EXPECT_EQ(held.GetStatus(), PROCESS_STATUS_BLOCKED);
    EXPECT_GT(GetProcessHoldCount(idleChild.handle), 0u);
    // No answer is expected from a held process, so the limit is short. The running one below gets
    // a much longer limit, so that a slow machine does not fail the test.
    EXPECT_FALSE(idleChild.Echo('i', 300));
    EXPECT_TRUE(toolChild.Echo('t', 10000));
    // The reader was started on the Readme.
    ASSERT_TRUE(
        WaitUntil([&] { return std::filesystem::exists(m_machine.Path("reader.args")); }, 30000));
    // The file can exist before its text is written, so the content is waited for separately. The
    // reader must have been given the Readme's path as its only argument.
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFileText(m_machine.Path("reader.args")) == readme + "\n"; }, 30000))
        << ReadFileText(m_machine.Path("reader.args"));
}

struct CFailureCase
{
    const char* name;
    const char* officeRule; // a rule of the host named "Office" (record text), or none
    int cancelAfter;        // objects registered before the run is cancelled, or -1
    const char* message;    // the one box shown, or none
    const char* lastRule;   // the last rule that exists afterwards
};

// In a rule's record, the field after the name is 1 for a block rule and 0 for an allow rule; the
// 1 two fields further on in the second case makes the rule cover every program. Both differ from
// the "Office" rule the setup needs, which is an allow rule for chosen programs. "Startup" comes
// just before "Office" in the order of making, so it is the last one left.
const CFailureCase kFailureCases[] = {
    {"OfficeIsABlockRule", "Office\t1\t2\t0\t\t\t\t0\t0", -1,
     "Failed to add rule: 'Office'.The rule already exists, but have a different definition.",
     "Startup"},
    {"OfficeAllowsEveryProgram", "Office\t0\t0\t1\t\t\t\t0\t0", -1,
     "Failed to add rule: 'Office'.The rule already exists, but have a different definition.",
     "Startup"},
    {"CancelledBetweenTwoObjects", nullptr, 3, nullptr, "System"},
};

// The choices of a host scanned as the wizard would, every row it has taken.
class ApplyFailureTest : public SetupWizardTest, public ::testing::WithParamInterface<CFailureCase>
{
};

// Applies the choices without the wizard's pages, then works out from the registration list what
// must be on the host after the stop and compares that with what the host has.
TEST_P(ApplyFailureTest, IsReportedAndStopsWhatFollows)
{
    const CFailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    if (c.officeRule)
    {
        // Put straight into the service's rules, past the document, which therefore has to load
        // them before the choices are applied.
        ASSERT_EQ(0u, m_rules->AddRule(c.officeRule));
    }
    ASSERT_TRUE(m_doc->LoadRules());
    // Leaves the document unmodified at the start, so that the check for unsaved changes at the
    // end can only be met by the applying itself.
    ASSERT_TRUE(m_doc->SaveAll());
    CSetupChoices choices;
    RunSetupScans(*m_doc, choices, 0);
    // The scans also list items that the host does not have; selecting by `m_bExists` leaves those
    // out.
    for (SetupItemList& list : choices.lists)
        for (const auto& item : list)
            item->m_bSelected = item->m_bExists;
    // The administrator and the shield are asked for on purpose: if either shows on the host
    // afterwards, the run went past the failure.
    choices.adminName = "Setup Admin";
    choices.adminPassword = "Secret1";
    choices.shieldOn = 1;
    // The order below is a list of plain pointers, so this list and the choices must both live as
    // long as it is used.
    SetupItemList placeholders;
    const std::vector<CSetupItem*> order = BuildRegistrationList(choices, placeholders);
    m_boxes.Clear();
    {
        // The block ends the watcher, and with it the timer, before the host is examined.
        CApplyWatcher user(order.size(), c.cancelAfter);
        EXPECT_FALSE(ApplySetupChoices(*m_doc, choices, 0));
        EXPECT_FALSE(user.m_bFinishedShown) << "never completed after a failure";
        EXPECT_EQ(user.m_nStoppedAt, c.cancelAfter);
    }
    // A cancelled run must show no box at all, while an unusable rule must show exactly one.
    EXPECT_EQ(Boxes(),
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // What was registered before the stop stays on the host (which lists it in an order of
    // its own): the objects done before the Cancel, or every one before the first of the
    // unusable rule.
    size_t stop = 0;
    // Counts the objects that were done. For a cancel at 3 it stops at 3, or at the end of a
    // shorter list; otherwise it stops at the index of the first object whose rule is "Office",
    // which is the number of objects before it.
    while (stop < order.size() && (c.cancelAfter >= 0 ? stop < static_cast<size_t>(c.cancelAfter)
                                                      : order[stop]->GetRuleName() != "Office"))
        ++stop;
    std::vector<std::string> files, before;
    ASSERT_TRUE(m_doc->LoadProgramFiles());
    for (const auto& file : m_doc->GetProgramFiles())
        files.push_back(file->GetFullPath());
    // Objects without a path count towards the stop but leave no program file, so they are not
    // expected on the host.
    for (size_t i = 0; i < stop; ++i)
        if (!order[i]->GetFullPath().empty())
            before.push_back(order[i]->GetFullPath());
    // Without this, two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(before.empty());
    std::sort(files.begin(), files.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(files, before);

    ASSERT_TRUE(m_doc->LoadRules());
    // Made before the programs are registered, so it is there even though the run failed.
    EXPECT_NE(m_doc->FindRule("Quarantine"), nullptr);
    EXPECT_NE(m_doc->FindRule(c.lastRule), nullptr);
    // This rule comes last of all, after "Office", so it is missing wherever the run stopped.
    EXPECT_EQ(m_doc->FindRule("MyAllowRule"), nullptr) << "nothing after the failure";
    ASSERT_TRUE(m_doc->LoadUsers());
    for (const auto& user : m_doc->GetUsers())
        EXPECT_NE(user->GetName(), "Setup Admin");
    EXPECT_TRUE(m_doc->QueryModified()) << "not saved";
    // The choices asked for the shield to be on, so the mode still being MONITOR_ONLY shows that
    // this step was not reached.
    EXPECT_EQ(m_monitor->GetMonitorTask(), MONITOR_ONLY);
    EXPECT_FALSE(std::filesystem::exists(m_machine.Path("reader.args")));
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
