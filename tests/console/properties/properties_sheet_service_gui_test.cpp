// The properties sheet of processes and program files against a real service: the Properties
// command of the process panes opens it with the pages the record calls for; the rules page
// changes a program file's command lines and flags through the host, which keeps them, and
// the console's record follows only what the host took; a refused change is shown and
// changes nothing; a read-only session changes nothing; log records, recorded processes,
// system processes and files the host cannot find get what they can show.
#include "FileText.h"
#include "PeVersionImage.h"
#include "PropertiesFixture.h"

#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcSuspended.h"
#include "console/panes/properties/PropertyTexts.h"
#include "platform/base/Errors.h"
#include "platform/ui/Clipboard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <filesystem>

namespace
{
using PropertiesSheetTest = CPropertiesFixture;

std::string ClipboardText()
{
    std::vector<BYTE> data;
    if (!OpenClipboard(0))
        return "<not opened>";
    const BOOL has = GetClipboardData(CF_TEXT, &data);
    // Closed before the result is looked at, so the clipboard is released whether or not it held
    // text.
    CloseClipboard();
    // CF_TEXT data ends at a zero byte, so the text is cut at the first one. Without a zero,
    // std::find gives end() and the whole buffer is taken.
    return has ? std::string(data.begin(), std::find(data.begin(), data.end(), 0)) : "<none>";
}

// Runs the whole path in a modal sheet: the pane's command opens it, the window user reads its
// three pages and edits the last, and OK sends the edit. Afterwards the host's record and the
// console's record are compared separately with the same values, since either could be right
// without the other.
TEST_F(PropertiesSheetTest, TheCurrentPanesPropertiesEditTheRunningProgramsRegistrationAtTheHost)
{
    CFrmProcCurrent current(*m_doc);
    CChild* started = StartSelected(current, "allowed");
    // StartSelected gives nullptr when the row never appears, so this has to come before the
    // pointer is dereferenced.
    ASSERT_NE(nullptr, started);
    const CChild& child = *started;
    BOOL enabled = FALSE;
    ASSERT_TRUE(current.OnUpdateCommand(ID_PROPERTIES, &enabled));
    EXPECT_TRUE(enabled);

    // Taken once from the file and compared with two places below: the checksum on the file page
    // and the one on the rules page.
    const DWORD checksum = ChecksumOf(m_allowed);
    // Must exist before the command is given, because OnCommand does not return while the sheet is
    // open. The timer inside the user fires from the sheet's own event loop. The lambda can
    // capture locals by reference, as it runs before OnCommand returns.
    CWindowUser user(
        FileName(m_allowed) + " Properties",
        [&](HWND sheet)
        {
            EXPECT_EQ((std::vector<std::string>{"Process", "File", "Rules"}), TabTexts(sheet));
            // The process page first.
            const HWND process = ShownPage(sheet);
            const std::string text = RichText(process, IDC_PROCESS_INFO);
            EXPECT_NE(std::string::npos, text.find("Process ID:\t" + std::to_string(child.pid)))
                << text;
            // The line break after the path is part of the search, so a longer path that merely
            // begins with this one does not match.
            EXPECT_NE(std::string::npos, text.find("Path:\t" + m_allowed + "\n")) << text;
            EXPECT_EQ("Allowed by:", Text(process, IDC_PROCESS_VERDICT_LABEL));
            EXPECT_EQ("'allowed'", Text(process, IDC_PROCESS_VERDICT));
            EXPECT_EQ("Running", Text(process, IDC_PROCESS_STATUS));

            // The file on the host's disk.
            Tabs(sheet)->setCurrentIndex(1);
            // ShownPage finds the page that is visible now, so the handle has to be fetched again
            // after each change of tab. In this sheet index 1 is the file and index 2 the rules.
            const HWND file = ShownPage(sheet);
            EXPECT_EQ(m_allowed, Text(file, IDC_FILE_LOCATION));
            // The size is read from the same file by its Linux path, and formatted by FileSizeText
            // for the comparison, so the test does not depend on how large the copied program is.
            const auto size = std::filesystem::file_size(m_machine.Path("bin/allowed"));
            EXPECT_NE(std::string::npos,
                      RichText(file, IDC_FILE_INFO).find("File size:\t" + FileSizeText(size)));
            EXPECT_EQ(std::to_string(checksum), Text(file, IDC_FILE_CHECKSUM));
            EXPECT_EQ("Current checksum:", Text(file, IDC_FILE_CHECKSUM_LABEL));

            // The registration: any command line so far, bound to the rule "allowed".
            Tabs(sheet)->setCurrentIndex(2);
            const HWND rules = ShownPage(sheet);
            // These two checked buttons are how a command line mask of 0 looks: any line is
            // accepted, the empty one included. Adding lines has no meaning in that state, so the
            // Add button is disabled.
            EXPECT_TRUE(As<QAbstractButton>(rules, IDC_RULES_ANY_CMDLINE)->isChecked());
            EXPECT_TRUE(As<QAbstractButton>(rules, IDC_RULES_ALLOW_EMPTY)->isChecked());
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(rules, IDC_RULES_ADD)));
            EXPECT_EQ(std::to_string(checksum), Text(rules, IDC_RULES_CHECKSUM));
            auto* list = As<QTableWidget>(rules, IDC_RULES_LIST);
            ASSERT_EQ(1, list->rowCount());
            EXPECT_EQ("allowed", list->item(0, 0)->text().toStdString());
            EXPECT_EQ("Allow", list->item(0, 1)->text().toStdString());
            EXPECT_EQ("Name", list->horizontalHeaderItem(0)->text().toStdString());
            EXPECT_EQ("Type", list->horizontalHeaderItem(1)->text().toStdString());

            // Only one command line from now on, and no empty one.
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
            // Has to come before the line is added: click() on a disabled button does nothing, and
            // this choice is what enables Add. It is also the first change on the sheet, so Apply
            // becomes enabled with it.
            Click(rules, IDC_RULES_LISTED_CMDLINES);
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(rules, IDC_RULES_ADD)));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
            // Opens a second modal dialog from inside the callback of the first. AddCommandLine
            // brings its own window user for it and returns once that dialog is closed.
            AddCommandLine(rules, "cat --serve 8080");
            // The click toggles. The box was checked above, so this clears it and the empty
            // command line is no longer allowed.
            Click(rules, IDC_RULES_ALLOW_EMPTY);
            // Sends the changes and closes the sheet, which lets the OnCommand call below return.
            Click(sheet, IDOK);
        });
    // Blocks until the callback above has closed the sheet, so Done() can be checked straight
    // afterwards.
    current.OnCommand(ID_PROPERTIES);
    ASSERT_TRUE(user.Done());
    EXPECT_TRUE(m_boxes.Calls().empty());

    const CProcessImage host = HostImage(m_allowed);
    // The mask is built from two bits: 1 for listed lines only and 2 for refusing the empty line.
    // Both were chosen here, so 1 + 2 = 3. With the empty line still allowed it would be 1, as in
    // the test of the empty list below.
    EXPECT_EQ(3u, host.GetCmdLineMask());
    EXPECT_EQ(std::vector<std::string>{"cat --serve 8080"}, HostCommandLines(m_allowed));
    // The console's program file follows.
    CProcessImage* local = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(3u, local->GetCmdLineMask());
    EXPECT_EQ(std::vector<std::string>{"cat --serve 8080"}, local->GetCommandLines());
}

// Opens the sheet for a program file directly, not through a pane. Apply is tested apart from OK
// here: the host is asked while the sheet is still open, so the change found there cannot have
// come from OK.
TEST_F(PropertiesSheetTest, AProgramFilesSheetShowsItsVersionAndSendsANewCommandLineToTheHost)
{
    CPeVersionFields fields;
    // Each half holds two version numbers of 16 bits, high word first. 0x00010002 gives 1 and 2,
    // 0x00030004 gives 3 and 4, and the page shows them as 1.2.3.4.
    fields.fileVersionMS = 0x00010002;
    fields.fileVersionLS = 0x00030004;
    fields.strings = {{"CompanyName", "Example Makers"},
                      {"FileDescription", "Sample tool"},
                      {"ProductName", "Sample Product"},
                      {"ProductVersion", "1.2"}};
    const std::vector<uint8_t> pe = MakePeWithVersion(fields);
    const std::string linuxPath = m_machine.Path("bin/tool.exe");
    WriteFileText(linuxPath, std::string(pe.begin(), pe.end()));
    // The file is written by its Linux path, but the host's records and the console name it by its
    // Windows path, so everything below uses the converted one.
    const std::string path = *LinuxPathToWindows(linuxPath);
    ASSERT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("allowed", path.c_str()));
    // The fixture loaded the document before this file was registered, so the files are loaded
    // again and the bindings renewed after them. Without this FindProgramFile would have no record
    // to return.
    ASSERT_TRUE(m_doc->LoadProgramFiles() && m_doc->UpdateRuleBindings());
    CProcessImage* file = m_doc->FindProgramFile(path);
    ASSERT_NE(nullptr, file);

    CWindowUser user(
        "tool.exe Properties",
        [&](HWND sheet)
        {
            // A program file is no process, so the Process page is missing and the others move up:
            // File is index 0 and Rules is index 1, where a running process has them at 1 and 2.
            EXPECT_EQ((std::vector<std::string>{"File", "Rules"}), TabTexts(sheet));
            const HWND page = ShownPage(sheet);
            const std::string info = RichText(page, IDC_FILE_INFO);
            // A result of 0 means that the text begins with exactly these lines in this order. The
            // comparison stops after the "Created:" label, because the time behind it differs from
            // run to run.
            EXPECT_EQ(0u, info.find("Description:\tSample tool\nFile version:\t1.2.3.4\n"
                                    "Product name:\tSample Product\nProduct version:\t1.2\n"
                                    "Company:\tExample Makers\nFile size:\t" +
                                    FileSizeText(pe.size()) + "\nCreated:\t"))
                << info;

            Tabs(sheet)->setCurrentIndex(1);
            const HWND rules = ShownPage(sheet);
            Click(rules, IDC_RULES_LISTED_CMDLINES);
            // The entry dialog refuses a line that would split the record.
            CWindowUser entry("Add Command Line",
                              [&](HWND dialog)
                              {
                                  const HWND edit = GetDlgItem(dialog, IDC_ENTRY_COMMAND_LINE);
                                  SetWindowText(edit, "tool\t--check");
                                  Click(dialog, IDOK);
                                  // The refused OK has left the dialog open, so the second text
                                  // goes into the same edit field and the same callback can finish
                                  // the job.
                                  EXPECT_TRUE(IsWindow(dialog));
                                  SetWindowText(edit, "tool --check");
                                  Click(dialog, IDOK);
                              });
            Click(rules, IDC_RULES_ADD);
            ASSERT_TRUE(entry.Done());
            // The one box is the refusal of the line with the tab; the corrected line raised none.
            ASSERT_EQ(1u, m_boxes.Calls().size());
            EXPECT_EQ("A command line cannot contain tabs or line breaks.",
                      m_boxes.Calls()[0].text);
            Click(rules, IDC_RULES_ALLOW_EMPTY);
            // Sends the changes without closing the sheet. Apply is disabled afterwards because
            // nothing is left to send.
            Click(sheet, ID_APPLY_NOW);
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
            // At the host already, the sheet still open.
            EXPECT_EQ(3u, HostImage(path).GetCmdLineMask());
            EXPECT_EQ(std::vector<std::string>{"tool --check"}, HostCommandLines(path));
            // Nothing is pending any more, so this just ends the modal call below with IDOK.
            Click(sheet, IDOK);
        });
    EXPECT_EQ(IDOK, ShowImageProperties(*m_doc, m_frame->Main(), *file));
    ASSERT_TRUE(user.Done());
    // Still the single box from the entry dialog: neither Apply nor OK had anything to report.
    EXPECT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ(3u, file->GetCmdLineMask());
    EXPECT_EQ(std::vector<std::string>{"tool --check"}, file->GetCommandLines());
}

// The program has no registration at the host, so there is no record for a Rules page to edit and
// the verdict reads "Not registered" instead of naming a rule.
TEST_F(PropertiesSheetTest, AHeldProcessShowsWhatHoldsItAndNoRulesPageForAnUnknownProgram)
{
    CFrmProcSuspended suspended(*m_doc);
    CChild* started = StartSelected(suspended, "held");
    ASSERT_NE(nullptr, started);
    const CChild& held = *started;
    CWindowUser user(
        FileName(held.windowsPath) + " Properties",
        [&](HWND sheet)
        {
            EXPECT_EQ((std::vector<std::string>{"Process", "File"}), TabTexts(sheet));
            const HWND page = ShownPage(sheet);
            EXPECT_EQ("Blocked by:", Text(page, IDC_PROCESS_VERDICT_LABEL));
            EXPECT_EQ("Not registered", Text(page, IDC_PROCESS_VERDICT));
            EXPECT_EQ("Blocked", Text(page, IDC_PROCESS_STATUS));
            EXPECT_EQ(QColor(255, 0, 0),
                      Widget(page, IDC_PROCESS_VERDICT)->palette().color(QPalette::WindowText));
            // The icon is recognised by its object name, which holds its number: #183 for this
            // blocked process, #185 for the terminated one in the log record test.
            EXPECT_EQ("#183", Widget(page, IDC_PROCESS_ICON)->objectName());
            // The note belongs to records of the past, such as those of the log. This process is
            // waiting now, so the control exists but stays hidden.
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_PAGE_NOTE)));
            Click(sheet, IDCANCEL);
        });
    suspended.OnCommand(ID_PROPERTIES);
    EXPECT_TRUE(user.Done());
}

// Uses a modeless sheet, so the test can click, look at the result and click again in plain
// sequence without a window user.
TEST_F(PropertiesSheetTest, ARefusedChangeIsShownAndLeavesTheConsolesRecordAsItWas)
{
    CProcessImage* file = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, file);
    CRecordProperties properties(*m_doc, m_frame->Main(), *file, LIST_PROGRAM_FILES);
    CPropertySheet& sheet = properties.GetSheet();
    ASSERT_TRUE(sheet.CreateModeless());
    EXPECT_EQ(FileName(m_allowed) + " Properties", GetWindowText(sheet.m_hWnd));
    EXPECT_EQ((std::vector<std::string>{"File", "Rules"}), TabTexts(sheet.m_hWnd));
    ASSERT_TRUE(sheet.SetActivePage(1));
    const HWND rules = properties.GetRulesPage()->m_hWnd;

    // The host forgets the program file while the sheet is open.
    ASSERT_EQ(0u, m_rules->RemoveProcImage(m_allowed.c_str()));
    Click(rules, IDC_RULES_ALLOW_INVALID);
    Click(sheet.m_hWnd, ID_APPLY_NOW);
    ASSERT_EQ(1u, m_boxes.Calls().size());
    const auto box = m_boxes.Calls()[0];
    // The box has to name both the file and the reason, so the two are searched for separately and
    // the wording around them is left open.
    EXPECT_NE(std::string::npos, box.text.find(m_allowed)) << box.text;
    EXPECT_NE(std::string::npos, box.text.find(GetErrorText(ERROR_NOT_FOUND))) << box.text;
    // The box type also carries the buttons, so it is masked down to the icon before the
    // comparison.
    EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION), box.type & MB_ICONMASK);
    // The console's record is written after the host has accepted a change, so a refusal leaves
    // the old value here. The click is still pending on the page, which is why Apply stays
    // enabled.
    EXPECT_FALSE(file->GetAllowInvalidChecksum());
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW)));

    // OK fails the same way and keeps the sheet open.
    Click(sheet.m_hWnd, IDOK);
    // The count goes from 1 to 2: OK tried to send the pending change again and reported it again.
    EXPECT_EQ(2u, m_boxes.Calls().size());
    EXPECT_TRUE(IsWindow(sheet.m_hWnd));
    EXPECT_FALSE(file->GetAllowInvalidChecksum());
    // Cancel drops the pending change and closes the sheet where OK could not.
    Click(sheet.m_hWnd, IDCANCEL);
    EXPECT_FALSE(IsWindow(sheet.m_hWnd));
}

// Listed lines only, with an empty list and the empty line refused, would let no command line
// through. The rules page holds the user back in that state, and lets the same empty list pass
// once the empty line is allowed.
TEST_F(PropertiesSheetTest, OnlyListedLinesWithoutAnyNeedTheEmptyOneAllowed)
{
    CProcessImage* file = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, file);
    CRecordProperties properties(*m_doc, m_frame->Main(), *file, LIST_PROGRAM_FILES);
    CPropertySheet& sheet = properties.GetSheet();
    ASSERT_TRUE(sheet.CreateModeless());
    ASSERT_TRUE(sheet.SetActivePage(1));
    const HWND rules = properties.GetRulesPage()->m_hWnd;
    Click(rules, IDC_RULES_LISTED_CMDLINES);
    Click(rules, IDC_RULES_ALLOW_EMPTY);
    ASSERT_FALSE(As<QAbstractButton>(rules, IDC_RULES_ALLOW_EMPTY)->isChecked());

    // Neither leaving the page nor OK goes past the empty list.
    Tabs(sheet.m_hWnd)->setCurrentIndex(0);
    // The tab bar has already moved when the page refuses to be left, so both are checked: the
    // sheet's active page and the tab bar must be back at 1.
    EXPECT_EQ(1, sheet.GetActiveIndex());
    EXPECT_EQ(1, Tabs(sheet.m_hWnd)->currentIndex());
    Click(sheet.m_hWnd, IDOK);
    // One box for the attempt to change the page and one for OK.
    ASSERT_EQ(2u, m_boxes.Calls().size());
    for (const auto& box : m_boxes.Calls())
    {
        EXPECT_EQ("Please add a command line.", box.text);
        EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), box.type & MB_ICONMASK);
    }
    // The focus is put on the button that solves the problem. It is asked of the window and not of
    // the application, so the answer does not depend on which window the display has made active.
    EXPECT_EQ(Widget(rules, IDC_RULES_ADD), Widget(rules, IDC_RULES_ADD)->window()->focusWidget());
    EXPECT_TRUE(IsWindow(sheet.m_hWnd));
    // The host still has its first mask, so nothing was sent by the refused OK.
    EXPECT_EQ(0u, HostImage(m_allowed).GetCmdLineMask());

    // With the empty one allowed it goes: then only an empty command line is valid.
    Click(rules, IDC_RULES_ALLOW_EMPTY);
    Click(sheet.m_hWnd, IDOK);
    EXPECT_FALSE(IsWindow(sheet.m_hWnd));
    EXPECT_EQ(2u, m_boxes.Calls().size());
    // Just the bit for listed lines is set: 1, not 3, because the empty line is allowed again. The
    // list at the host is empty, so the empty command line is the one that remains valid.
    EXPECT_EQ(1u, HostImage(m_allowed).GetCmdLineMask());
    EXPECT_TRUE(HostCommandLines(m_allowed).empty());
    EXPECT_EQ(1u, file->GetCmdLineMask());
}

// Checks the keys on both lists of the page. No change is applied here, so the host's record plays
// no part in the results.
TEST_F(PropertiesSheetTest, TheRulesPagesKeysRemoveSelectAndCopy)
{
    ASSERT_EQ(0u, m_rules->AddRule("second\t1\t0\t0\t\t\t\t0\t0"));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("second", m_allowed.c_str()));
    // Rules, files and bindings are all loaded again, in that order, because the new rule and its
    // binding were made at the host after the fixture had loaded the document.
    ASSERT_TRUE(m_doc->LoadRules() && m_doc->LoadProgramFiles() && m_doc->UpdateRuleBindings());
    CProcessImage* file = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, file);
    // Set on the console's record alone, before the sheet is created from it. Mask 1 means listed
    // lines only, so the four lines are in use on the page.
    file->SetCmdLineMask(1);
    file->CommandLines() = {"one", "two", "three", "four"};
    CRecordProperties properties(*m_doc, m_frame->Main(), *file, LIST_PROGRAM_FILES);
    CPropertySheet& sheet = properties.GetSheet();
    ASSERT_TRUE(sheet.CreateModeless());
    ASSERT_TRUE(sheet.SetActivePage(1));
    const HWND page = properties.GetRulesPage()->m_hWnd;
    auto* lines = As<QListWidget>(page, IDC_RULES_CMDLINES);
    auto* rules = As<QTableWidget>(page, IDC_RULES_LIST);
    ASSERT_EQ(4, lines->count());
    ASSERT_EQ(2, rules->rowCount());
    EXPECT_EQ("Block", rules->item(1, 1)->text().toStdString());

    // Ctrl+A selects every line of the list that has the focus; Ctrl+C copies them.
    lines->setFocus();
    QTest::keyClick(lines, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(4, static_cast<int>(lines->selectedItems().size()));
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    // Each line ends with a carriage return and line feed, the last one too.
    EXPECT_EQ("one\r\ntwo\r\nthree\r\nfour\r\n", ClipboardText());
    // Delete removes the selected lines.
    lines->clearSelection();
    lines->item(1)->setSelected(true);
    // Two rows that are not neighbours, to catch a removal that forgets the shift: once row 1 is
    // gone, "four" has moved from row 3 to row 2. What must remain is "one" and "three".
    lines->item(3)->setSelected(true);
    QTest::keyClick(lines, Qt::Key_Delete);
    ASSERT_EQ(2, lines->count());
    EXPECT_EQ("one", lines->item(0)->text().toStdString());
    EXPECT_EQ("three", lines->item(1)->text().toStdString());
    EXPECT_TRUE(properties.GetRulesPage()->IsModified());

    // On the rules list: name and type per selected row, by Ctrl+Insert too.
    rules->setFocus();
    QTest::keyClick(rules, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rules, Qt::Key_Insert, Qt::ControlModifier);
    // The cells of a row are joined by a tab. This text also replaces the command lines copied
    // before, which shows that the key reached the second list.
    EXPECT_EQ("allowed\tAllow\r\nsecond\tBlock\r\n", ClipboardText());
    // Nothing selected: the clipboard keeps what it had.
    rules->clearSelection();
    QTest::keyClick(rules, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ("allowed\tAllow\r\nsecond\tBlock\r\n", ClipboardText());
}

// The session is replaced before the sheet is opened, and the sheet takes its state from the
// document: each control that could change the registration is disabled, while what it shows stays
// readable.
TEST_F(PropertiesSheetTest, AReadOnlySessionSeesTheRegistrationAndCanChangeNothing)
{
    m_doc->Disconnect(TRUE);
    ASSERT_TRUE(m_doc->Connect("", "reader", "rpw", TRUE, FALSE, FALSE));
    ASSERT_FALSE(m_doc->IsWritable());
    // Loaded again through the new session. The record is looked up afterwards, so no pointer from
    // the former session is used.
    ASSERT_TRUE(m_doc->LoadRules() && m_doc->LoadProgramFiles() && m_doc->UpdateRuleBindings());
    CProcessImage* file = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, file);
    CRecordProperties properties(*m_doc, m_frame->Main(), *file, LIST_PROGRAM_FILES);
    CPropertySheet& sheet = properties.GetSheet();
    ASSERT_TRUE(sheet.CreateModeless());
    ASSERT_TRUE(sheet.SetActivePage(1));
    const HWND page = properties.GetRulesPage()->m_hWnd;
    for (int id : {IDC_RULES_ANY_CMDLINE, IDC_RULES_LISTED_CMDLINES, IDC_RULES_CMDLINES,
                   IDC_RULES_ADD, IDC_RULES_REMOVE, IDC_RULES_ALLOW_EMPTY, IDC_RULES_ALLOW_INVALID})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    EXPECT_EQ(1, As<QTableWidget>(page, IDC_RULES_LIST)->rowCount());
    // With nothing changed, OK closes the sheet without sending anything, so a session without
    // write access gets no error box.
    Click(sheet.m_hWnd, IDOK);
    EXPECT_FALSE(IsWindow(sheet.m_hWnd));
    EXPECT_TRUE(m_boxes.Calls().empty());
}

// Each record has its own block, so one sheet and its pages are gone before the next is created.
// The record and the list it comes from together decide the pages, the note and whether the file
// is looked up.
TEST_F(PropertiesSheetTest, LogRecordsRecordedAndSystemProcessesGetThePagesTheyCanShow)
{
    CProcess logged = Record(4321, m_allowed, "allowed", "cat -n");
    // A made-up value that the file on disk is not expected to have. Finding it on the file page
    // shows that the checksum comes from the record, and its label says "Checksum:" and not
    // "Current checksum:".
    logged.SetChecksum(123456789u);
    logged.SetStatus(PROCESS_STATUS_TERMINATED);
    {
        CRecordProperties properties(*m_doc, 0, logged, LIST_LOGGED);
        CPropertySheet& sheet = properties.GetSheet();
        ASSERT_TRUE(sheet.CreateModeless());
        EXPECT_EQ((std::vector<std::string>{"Process", "File"}), TabTexts(sheet.m_hWnd));
        const HWND process = properties.GetProcessPage()->m_hWnd;
        EXPECT_EQ(ProcessNoteText(LIST_LOGGED), Text(process, IDC_PAGE_NOTE));
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(process, IDC_PAGE_NOTE)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(process, IDC_PROCESS_VERDICT)));
        EXPECT_EQ("Terminated", Text(process, IDC_PROCESS_STATUS));
        EXPECT_EQ("#185", Widget(process, IDC_PROCESS_ICON)->objectName());
        ASSERT_TRUE(sheet.SetActivePage(1));
        const HWND file = properties.GetFilePage()->m_hWnd;
        // The program does exist on the host, but a log record tells of the past, so the page does
        // not present today's file as the one that ran.
        EXPECT_EQ("(Not available.)", RichText(file, IDC_FILE_INFO));
        EXPECT_EQ("Checksum:", Text(file, IDC_FILE_CHECKSUM_LABEL));
        EXPECT_EQ("123456789", Text(file, IDC_FILE_CHECKSUM));
        EXPECT_EQ(m_allowed, Text(file, IDC_FILE_LOCATION));
        EXPECT_NE(std::string::npos, Text(file, IDC_PAGE_NOTE).find("historical information"));
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(file, IDC_PAGE_NOTE)));
    }
    {
        CProcess recorded = Record(4322, m_allowed, "allowed");
        CRecordProperties properties(*m_doc, 0, recorded, LIST_RECORDED);
        ASSERT_TRUE(properties.GetSheet().CreateModeless());
        EXPECT_EQ((std::vector<std::string>{"Process", "File"}),
                  TabTexts(properties.GetSheet().m_hWnd));
        EXPECT_EQ(ProcessNoteText(LIST_RECORDED),
                  Text(properties.GetProcessPage()->m_hWnd, IDC_PAGE_NOTE));
        // Unlike the log record, a recorded process has its file looked up at the host, and it is
        // found.
        EXPECT_EQ(1, properties.GetFileInfo().m_exists);
    }
    {
        // The path is empty, so there is no file to describe and the File page is left out, as is
        // the Rules page.
        CProcess system = Record(4, "", "System");
        CRecordProperties properties(*m_doc, 0, system, LIST_CURRENT);
        ASSERT_TRUE(properties.GetSheet().CreateModeless());
        EXPECT_EQ(std::vector<std::string>{"Process"}, TabTexts(properties.GetSheet().m_hWnd));
        // The whole text is compared, which proves that no "Path:" line with an empty value is
        // shown.
        EXPECT_EQ("Process ID:\t4\nName:\tSystem\n",
                  RichText(properties.GetProcessPage()->m_hWnd, IDC_PROCESS_INFO));
    }
}

TEST_F(PropertiesSheetTest, AFileTheHostCannotFindStillGetsItsPageSayingSo)
{
    const std::string gone = Program("gone");
    ASSERT_EQ(0u, m_rules->AddProcImage((gone + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
    ASSERT_TRUE(m_doc->LoadProgramFiles() && m_doc->UpdateRuleBindings());
    // Removed after the host has registered the file and the console has loaded it, so the record
    // is complete and just the file is missing. remove() returns false, without an error, if
    // nothing is there.
    std::filesystem::remove(m_machine.Path("bin/gone"));
    CProcessImage* file = m_doc->FindProgramFile(gone);
    ASSERT_NE(nullptr, file);
    CRecordProperties properties(*m_doc, 0, *file, LIST_PROGRAM_FILES);
    ASSERT_TRUE(properties.GetSheet().CreateModeless());
    EXPECT_EQ((std::vector<std::string>{"File", "Rules"}), TabTexts(properties.GetSheet().m_hWnd));
    const HWND page = properties.GetFilePage()->m_hWnd;
    EXPECT_EQ("This file does not exist!", RichText(page, IDC_FILE_INFO));
    EXPECT_EQ("(Not available)", Text(page, IDC_FILE_CHECKSUM));
    // The location comes from the record, so it is shown even though the host has no such file.
    EXPECT_EQ(gone, Text(page, IDC_FILE_LOCATION));
    // Drawn in red.
    auto* edit = As<QTextEdit>(page, IDC_FILE_INFO);
    QTextCursor cursor(edit->document());
    // charFormat() describes the character before the cursor, so the cursor first steps over one
    // letter of the message and then reads that letter's colour.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    EXPECT_EQ(QColor(255, 0, 0), cursor.charFormat().foreground().color());
}
} // namespace
