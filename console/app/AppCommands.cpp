/*
 * Runs the console's commands on one document: connecting, saving, changing the shield mode,
 * applying rules, checking files and diagnostics, and also the reminders at start-up. OnCommand
 * goes through RunEnabledCommand with RunCommand as the handler, which picks the action and then
 * brings the toolbar up to date. Actions that change the host test the connection themselves, call
 * the document and show its last error when it refuses. Panes and tree learn of changes by posted
 * messages. The window is optional: without one, message boxes have no owner and pane updates fall
 * away.
 */
#include "console/app/AppCommands.h"

#include "common/model/Rule.h"
#include "common/registry/ProductValues.h"
#include "console/panes/configcheck/ConfigCheck.h"
#include "console/panes/dialogs/HashDispersionDlg.h"
#include "console/panes/tips/TipOfDayDlg.h"
#include "console/panes/tips/UpdateReminderDlg.h"
#include "console/registration/RegistrationHost.h"
#include "console/shell/CommandGate.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/UpdateCheck.h"
#include "console/shell/ViewIds.h"
#include "platform/base/Clock.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"
#include "platform/ui/Resources.h"

#include <cstdio>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr const char* STATUS_IDLE = "Ready";
constexpr ULONGLONG SECONDS_PER_DAY = 86400;

constexpr const char* SHIELD_ON_QUESTION =
    "You are about to turn on the shield. If you continue,\nQuillorvane will block disallowed "
    "processes. These\nprocesses will therefore not reveive user input.\n\nAre you sure you "
    "want to continue?\n";
constexpr const char* SHIELD_OFF_QUESTION =
    "You are about to turn off the shield. If you continue,\nQuillorvane will no longer block "
    "disallowed processes.\n\nAre you sure you want to continue?\n";
constexpr const char* APPLY_QUESTION =
    "You are about to apply Quillorvane rules to the currently\nexecuting processes. This means "
    "that programs not allowed to run\nwill be suspended and will therefore not reveive user "
    "input.\n\nAre you sure you want to continue?\n";
constexpr const char* CONFIG_CHECK_OFFER =
    "You have updated checksums for modified files\nmore than once within a short period of "
    "time.\n\nDo you want to perform a configuration check now,\nto see if there are additional "
    "files which have\nbeen modified?";

// Ties the wait cursor to a scope. Callers close that scope before they show a message, so the box
// does not appear under a wait cursor, and an exception ends it too.
class CWaitCursor
{
  public:
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
};

// Seconds since 1970 of the layer's clock.
ULONGLONG UnixNow()
{
    // FILETIME counts 100 ns ticks from 1601 in UTC, so the distance to 1970 is taken off before
    // the division; fractions of a second are dropped.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (FileTimeToU64(now) - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND;
}

// What the configuration check refreshes in the window (nothing without one).
class CCheckViews : public IConfigCheckViews
{
  public:
    // Both callables have the same type, so the compiler does not notice a swap: processes come
    // first, files second. Neither may be empty, since they are called without a test.
    explicit CCheckViews(std::function<void()> processes, std::function<void()> files)
        : m_processes(std::move(processes)), m_files(std::move(files))
    {
    }
    void OnProgramFilesChanged() override { m_files(); }
    void OnProcessesChanged() override { m_processes(); }

  private:
    std::function<void()> m_processes;
    std::function<void()> m_files;
};
} // namespace

// One byte each for day and month, with the years since 1900 above them. The caller passes the
// month from 0: 7 May 2024 comes as (2024, 4, 7) and gives 124 * 65536 + 4 * 256 + 7 = 8127495.
DWORD PackTipDate(int year, int month, int day)
{
    return (static_cast<DWORD>(year - 1900) << 16) | (static_cast<DWORD>(month) << 8) |
           static_cast<DWORD>(day);
}

BOOL IsQuarantineRuleName(const std::string& name)
{
    // The strings are registered first so that the lookup does not depend on an earlier start-up
    // step. The comparison ignores case.
    RegisterConsoleStrings();
    return EqualNoCase(name, LoadString(IDS_QUARANTINE));
}

BOOL IsQuarantineRule(const CRule& rule)
{
    return IsQuarantineRuleName(rule.GetName());
}

CAppCommands::CAppCommands(
    CQuillorvaneDoc& doc, BOOL& configCheckDue,
    std::function<BOOL(const std::string&, const std::string&, const std::string&)> connect)
    : m_doc(doc), m_bConfigCheckDue(configCheckDue), m_connect(std::move(connect))
{
}

HWND CAppCommands::MainWindow() const
{
    return m_window ? m_window->GetMainWindow() : 0;
}

int CAppCommands::Message(const std::string& text, UINT type) const
{
    return MessageBox(MainWindow(), text, CAPTION, type);
}

// Reads the error code from the document at this moment, so call it straight after the call that
// failed, before another one can change the code.
void CAppCommands::ShowRefusal(const char* what) const
{
    char text[512];
    std::snprintf(text, sizeof text, "%s\nerror=%lu", what,
                  static_cast<unsigned long>(m_doc.GetLastErrorCode()));
    Message(text, MB_OK | MB_ICONSTOP);
}

void CAppCommands::ReloadProcessPane() const
{
    if (!m_window)
        return;
    const int view = m_window->GetActiveViewId();
    const HWND pane = m_window->GetActivePaneWindow();
    // Only the two process views are reloaded. The message is posted, so the pane reloads after
    // the current command has returned.
    if (pane && (view == VIEW_CURRENT || view == VIEW_SUSPENDED))
        PostMessage(pane, WM_RELOAD_VIEW, 0, 0);
}

// The return value tells whether the id belongs to this class, *enabled whether it can be used
// now. For a foreign id *enabled is not written, so the caller must not read it after FALSE.
BOOL CAppCommands::OnUpdateCommand(UINT id, BOOL* enabled) const
{
    const BOOL connected = m_doc.IsConnected();
    switch (id)
    {
    case ID_FILE_OPEN:
    case ID_DIAG_RELOAD_CURRENT:
    case ID_DIAG_HASH_DISPERSION:
    case ID_DIAG_THREAD_TIMES:
        *enabled = TRUE;
        return TRUE;
    case ID_FILE_SAVE_ALL:
    case ID_APPLY_RULES:
    case ID_CHECK_PROGRAM_FILES:
        *enabled = connected && m_doc.IsWritable();
        return TRUE;
    case ID_SHIELD_ON:
    case ID_SHIELD_OFF:
    case ID_SHIELD_RECORD:
        *enabled = connected && m_doc.GetMonitorTask() != 0;
        // Write access is not asked for here: on a read-only connection the buttons stay usable
        // and OnShieldMode explains why the mode cannot change.
        return TRUE;
    case ID_OPTIONS:
        *enabled = FALSE;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CAppCommands::IsCommandChecked(UINT id) const
{
    // The mark follows the mode the document reports, not the last button pressed, so a refused
    // change leaves the old button marked.
    const LONG mode = m_doc.GetMonitorTask();
    switch (id)
    {
    case ID_SHIELD_ON:
        return mode == MONITOR_AND_SUSPEND;
    case ID_SHIELD_OFF:
        return mode == MONITOR_ONLY;
    case ID_SHIELD_RECORD:
        return mode == MONITOR_AND_RECORD;
    default:
        return FALSE;
    }
}

void CAppCommands::UpdateCommandUI()
{
    if (!m_window)
        return;
    m_window->UpdateToolbar();
    for (const UINT id : {ID_SHIELD_ON, ID_SHIELD_OFF, ID_SHIELD_RECORD})
        m_window->SetButtonChecked(id, IsCommandChecked(id));
}

BOOL CAppCommands::OnCommand(UINT id)
{
    return RunEnabledCommand(*this, id, &CAppCommands::RunCommand);
}

BOOL CAppCommands::RunCommand(UINT id)
{
    switch (id)
    {
    case ID_FILE_OPEN:
        OnOpenConnection();
        break;
    case ID_FILE_SAVE_ALL:
        OnSaveAll();
        break;
    case ID_SHIELD_ON:
        OnShieldMode(MONITOR_AND_SUSPEND);
        break;
    case ID_SHIELD_OFF:
        OnShieldMode(MONITOR_ONLY);
        break;
    case ID_SHIELD_RECORD:
        OnShieldMode(MONITOR_AND_RECORD);
        break;
    case ID_APPLY_RULES:
        OnApplyRules();
        break;
    case ID_CHECK_PROGRAM_FILES:
        OnCheckProgramFiles();
        break;
    case ID_DIAG_RELOAD_CURRENT:
        OnReloadCurrent();
        break;
    case ID_DIAG_HASH_DISPERSION:
        OnHashDispersion();
        break;
    case ID_DIAG_THREAD_TIMES:
        OnThreadTimes();
        break;
    default:
        break;
    }
    // Runs after cancelled and refused actions too, which puts a pressed shield button back to the
    // mode really in force.
    UpdateCommandUI();
    return TRUE;
}

void CAppCommands::OnShieldMode(LONG mode)
{
    const LONG current = m_doc.GetMonitorTask();
    // Asking for the mode already set ends here, before any question or message and even without a
    // connection.
    if (mode == current)
        return;
    if (!m_doc.IsConnected())
    {
        Message("Not connected!", MB_OK | MB_ICONSTOP);
        return;
    }
    if (!m_doc.IsWritable())
    {
        Message("The shield mode cannot be changed using a read-only connection.",
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (mode == MONITOR_AND_SUSPEND)
    {
        // The question comes before the first change, so Cancel leaves mode and rules as they
        // were.
        if (MessageBoxDontAsk(SHIELD_ON_QUESTION, MB_OKCANCEL | MB_ICONINFORMATION,
                              MSGBOX_BLOCK_INFO) != IDOK)
            return;
        // The rules are applied only after the mode has been accepted. If applying them fails, the
        // new mode stays set and only the refusal is shown.
        if (!m_doc.MonitorSetTask(mode))
            ShowRefusal("The shield mode could not be changed.");
        else if (!m_doc.ApplyAllRules())
            ShowRefusal("The rules could not be applied.");
    }
    else
    {
        // Only leaving MONITOR_AND_SUSPEND asks for confirmation; a change between MONITOR_ONLY
        // and MONITOR_AND_RECORD goes through without a question.
        if (current == MONITOR_AND_SUSPEND &&
            Message(SHIELD_OFF_QUESTION, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        if (!m_doc.MonitorSetTask(mode))
            ShowRefusal("The shield mode could not be changed.");
    }
    // The Record button blinks while the host records, whatever was asked.
    if (m_window)
    {
        // The mode is read again rather than taken from the argument, because the change may have
        // been refused above.
        if (m_doc.GetMonitorTask() == MONITOR_AND_RECORD)
            m_window->StartRecordBlink();
        else
            m_window->StopRecordBlink();
    }
    ReloadProcessPane();
}

void CAppCommands::OnApplyRules()
{
    if (!m_doc.IsConnected())
        return;
    if (MessageBoxDontAsk(APPLY_QUESTION, MB_OKCANCEL | MB_ICONEXCLAMATION, MSGBOX_WARN_APPLY) !=
        IDOK)
        return;
    BOOL applied;
    {
        // The inner scope ends the wait cursor before a refusal is shown.
        CWaitCursor wait;
        applied = m_doc.ApplyAllRules();
    }
    if (!applied)
        ShowRefusal("The rules could not be applied.");
    ReloadProcessPane();
}

void CAppCommands::OnSaveAll()
{
    if (!m_doc.IsConnected() || !m_doc.IsWritable())
        return;
    // The open form is committed before the save, and a form that refuses stops it, so the save
    // does not run past input the form would not accept.
    if (m_window && !m_window->CommitFormPane())
        return;
    BOOL saved;
    {
        CWaitCursor wait;
        saved = m_doc.SaveAll();
    }
    if (!saved)
        ShowRefusal("Failed to save to disk.");
}

void CAppCommands::OnReloadCurrent()
{
    if (!m_doc.IsConnected())
        return;
    BOOL reloaded;
    {
        CWaitCursor wait;
        reloaded = m_doc.ReloadProcessList();
    }
    if (!reloaded)
    {
        ShowRefusal("The current processes could not be reloaded.");
        return;
    }
    if (!m_window)
        return;
    // The list pane is refreshed only while it shows the current processes, but the tree gets new
    // counts whichever view is open.
    if (m_window->GetActiveViewId() == VIEW_CURRENT && m_window->GetActivePaneWindow())
        PostMessage(m_window->GetActivePaneWindow(), WM_COMMAND, ID_VIEW_REFRESH, 0);
    if (const HWND tree = m_window->GetTreeWindow())
        PostMessage(tree, WM_UPDATE_COUNTS, 0, 0);
}

void CAppCommands::OnOpenConnection()
{
    if (m_connect("", "", "") && m_window)
        m_window->SelectCurrentView();
    // A failed or cancelled attempt is harmless while the document still has a connection. With
    // none left, the user is told and the main window is asked to close.
    if (m_doc.IsConnected())
        return;
    RegisterConsoleStrings();
    Message(LoadString(IDS_NO_LONGER_CONNECTED), MB_OK | MB_ICONINFORMATION);
    if (const HWND main = MainWindow())
        PostMessage(main, WM_CLOSE, 0, 0);
}

void CAppCommands::OnCheckProgramFiles()
{
    if (!m_doc.IsConnected())
        return;
    // The callbacks look up the active view when they are called, so they follow a change of view
    // during the check. views is declared before check and therefore outlives it.
    CCheckViews views([this] { ReloadProcessPane(); },
                      [this]
                      {
                          if (m_window && m_window->GetTreeWindow())
                              PostMessage(m_window->GetTreeWindow(), WM_UPDATE_COUNTS, 0, 0);
                          if (m_window && m_window->GetActiveViewId() == VIEW_PROGRAM_FILES &&
                              m_window->GetActivePaneWindow())
                              PostMessage(m_window->GetActivePaneWindow(), WM_RELOAD_VIEW, 0, 0);
                      });
    CConfigCheck check(m_doc, MainWindow(), m_bConfigCheckDue, views);
    check.Run();
}

void CAppCommands::OnHashDispersion()
{
    CHashDispersionDlg(m_doc, MainWindow()).DoModal();
}

void CAppCommands::OnThreadTimes()
{
    if (m_doc.IsConnected() && !m_doc.ShowDiagnostics())
        ShowRefusal("The host could not print its thread times.");
}

// Gives FALSE only when the form pane refuses to commit. A read-only, disconnected or unmodified
// document needs no save and gives TRUE; a failed save is reported and gives TRUE as well.
BOOL CAppCommands::SaveHostConfiguration()
{
    if (!m_doc.IsWritable())
        return TRUE;
    if (m_window && !m_window->CommitFormPane())
        return FALSE;
    // Asked after the commit, because edits taken over from the form may be what makes the
    // document modified.
    if (!m_doc.IsConnected() || !m_doc.QueryModified())
        return TRUE;
    if (m_window)
        m_window->SetStatusText("Saving configuration...");
    BOOL saved;
    {
        CWaitCursor wait;
        saved = m_doc.SaveAll();
    }
    if (m_window)
        m_window->SetStatusText(STATUS_IDLE);
    if (!saved)
        Message("Failed to save to disk.", MB_OK | MB_ICONSTOP);
    return TRUE;
}

void CAppCommands::OfferConfigurationCheck(HWND window)
{
    if (!window)
    {
        // Quick administration has no window: the question stands above every other one.
        if (MessageBox(0, CONFIG_CHECK_OFFER, CAPTION,
                       MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND) == IDOK)
            OnCheckProgramFiles();
        return;
    }
    // With a window the check is posted as a command and starts after this call has returned,
    // whereas the branch without a window runs it at once.
    if (MessageBox(window, CONFIG_CHECK_OFFER, CAPTION, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
        PostMessage(window, WM_COMMAND, ID_CHECK_PROGRAM_FILES, 0);
}

void CAppCommands::ShowStartupReminders()
{
    // At most one reminder appears per start. When the tip is due the update test is not even run,
    // so its stored time is untouched and the reminder can still come at the next start.
    if (IsTipOfDayDue())
    {
        CTipOfDayDlg(MainWindow()).DoModal();
        return;
    }
    int days = 0;
    if (!IsUpdateCheckDue(&days))
        return;
    CUpdateReminderDlg reminder(MainWindow());
    reminder.SetInterval(days);
    if (reminder.DoModal() == IDOK && MainWindow())
        PostMessage(MainWindow(), WM_COMMAND, ID_CHECK_FOR_UPDATES, 0);
    // The interval is stored whichever button closed the dialog, so a changed interval counts even
    // when the check itself is declined.
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_INTERVAL,
                    static_cast<UINT>(reminder.GetInterval()));
}

BOOL CAppCommands::IsTipOfDayDue()
{
    if (!CTipOfDayDlg::IsShowAtStartup())
        return FALSE;
    SYSTEMTIME today{};
    GetLocalTime(&today);
    // wMonth runs from 1 to 12, while the packed form counts months from 0.
    const DWORD packed = PackTipDate(today.wYear, today.wMonth - 1, today.wDay);
    if (GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, 0) == packed)
        return FALSE;
    // The date is stored before the tip is shown, so a second start on the same day finds it equal
    // and shows none. A clock set to another day, earlier or later, makes the tip due again.
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_TIP_TIME, packed);
    return TRUE;
}

BOOL CAppCommands::IsUpdateCheckDue(int* days)
{
    // Stored as a DWORD; a missing value reads as -1.
    *days = static_cast<int>(
        GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_INTERVAL, static_cast<UINT>(-1)));
    // An interval of 0 turns the reminder off; the stored check time is then neither read nor
    // changed.
    if (*days == 0)
        return FALSE;
    if (*days == -1)
        WriteProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_INTERVAL,
                        DEFAULT_UPDATE_INTERVAL_DAYS);
    // Widened to 64 bits like now, so both are plain seconds since 1970. The subtraction below is
    // unsigned, which is why now < last has to be tested first: otherwise it would wrap to a huge
    // age.
    const ULONGLONG last = GetProfileInt(CONSOLE_SETTINGS_SECTION, PROFILE_UPDATE_TIME, 0);
    const ULONGLONG now = UnixNow();
    if (last == 0)
    {
        // The first run only starts the clock.
        SetUpdateCheckTime(static_cast<DWORD>(now));
        return FALSE;
    }
    // A clock set back to before the last check is not a reason to remind.
    if (now < last ||
        now - last <= static_cast<ULONGLONG>(static_cast<DWORD>(*days)) * SECONDS_PER_DAY)
        return FALSE;
    // Reached only when more than the interval has passed: 30 days are 30 * 86400 = 2592000
    // seconds, and exactly that many is not yet enough. Storing the time here starts the next
    // interval whatever the user then answers.
    SetUpdateCheckTime(static_cast<DWORD>(now));
    return TRUE;
}

std::string CAppCommands::GetInsertIntoRule() const
{
    return RememberedInsertIntoRule(m_doc);
}

void CAppCommands::SetInsertIntoRule(const std::string& name) const
{
    RememberInsertIntoRule(m_doc, name);
}
