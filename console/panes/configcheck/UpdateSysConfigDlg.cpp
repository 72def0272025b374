/*
 * Works through a batch of host requests from a window timer, at most one object per tick, so that
 * messages are handled in between. OnInitDialog resets the counters, StartMode sets the total for
 * the mode, and OnTimer hands the running index to Step until the total is reached. Results gather
 * in the public vectors, which are emptied at the start of a run that fills them, not at its end,
 * so the caller can read them once DoModal returns. Cancelling and ending are flags that OnTimer
 * tests before it touches the next object.
 */
#include "console/panes/configcheck/UpdateSysConfigDlg.h"

#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/shell/QuillorvaneDoc.h"

#include <QProgressBar>

#include <cstdio>

namespace
{
// Timers are restarted and killed from a posted message: never inside their own tick.
constexpr UINT WM_RESTART_TIMER = WM_USER + 1;
constexpr UINT WM_KILL_TIMER = WM_USER + 2;

// Zero cannot mean "no timer", because it is the timer id of mode 2.
constexpr UINT NO_TIMER = 0xFFFFFFFF;

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_UPDATE_SYS_CONFIG))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane";
    t.width = 420;
    t.height = 170;
    CControlTemplate progress =
        CustomControl(IDC_UPDATE_PROGRESS, "msctls_progress32", 12, 82, 396, 20,
                      [](QWidget* parent) -> QWidget*
                      {
                          auto* bar = new QProgressBar(parent);
                          bar->setTextVisible(false);
                          // Qt shows a range of 0 to 0 as a busy bar. It stays that way until
                          // SetRange gives a real count, which in mode 2 happens after the files
                          // are loaded.
                          bar->setRange(0, 0);
                          bar->setValue(0);
                          return bar;
                      });
    t.controls = {
        {IDC_UPDATE_TEXT, EControlKind::Static, UPDATE_DEFAULT_TEXT, 12, 12, 396, 22},
        {IDC_UPDATE_OBJECT, EControlKind::Static, "Static", 12, 46, 396, 22},
        progress,
        {IDC_UPDATE_REMAINING, EControlKind::Static, "X objects remaining", 12, 110, 250, 22},
        // Stops the batch between two objects.
        {IDCANCEL, EControlKind::PushButton, "Cancel", 328, 132, 80, 28}};
    RegisterDialogTemplate(IDD_UPDATE_SYS_CONFIG, t);
}

// The timer of each mode (modes 1 to 5).
UINT TimerOf(int mode)
{
    // Indexed by mode - 1: mode 1 gives timer 1, mode 2 gives 0 and mode 5 gives 4.
    static constexpr UINT timers[] = {1, 0, 2, 3, 4};
    return mode >= 1 && mode <= 5 ? timers[mode - 1] : NO_TIMER;
}

QProgressBar* Progress(const CDialog& dialog)
{
    // The cast gives null for a widget of another type, so callers test the result before using
    // it.
    return dynamic_cast<QProgressBar*>(GetWindowWidget(dialog.GetDlgItem(IDC_UPDATE_PROGRESS)));
}

void SetRange(const CDialog& dialog, size_t count)
{
    if (QProgressBar* bar = Progress(dialog))
        bar->setRange(0, static_cast<int>(count));
}

} // namespace

CUpdateSysConfigDlg::CUpdateSysConfigDlg(CQuillorvaneDoc& doc, HWND parent)
    : CDialog(IDD_UPDATE_SYS_CONFIG, parent), m_doc(doc)
{
    RegisterTemplate();
}

// The mode is tested before the dialog is opened, so the results of an earlier run are left
// untouched when -1 comes back.
LRESULT CUpdateSysConfigDlg::DoModal()
{
    // An unknown mode shows nothing.
    if (TimerOf(m_nMode) == NO_TIMER)
        return -1;
    return CDialog::DoModal();
}

BOOL CUpdateSysConfigDlg::OnInitDialog()
{
    // Everything a run counts or flags is reset here, so the same object can be run again in
    // another mode.
    m_nIndex = 0;
    m_nTotal = 0;
    // The first tick waits 100 ms; OnTimer then drops the interval to 0 for the rest of the run.
    m_nInterval = 100;
    m_bLoaded = FALSE;
    m_bCancelRequested = FALSE;
    m_bEnded = FALSE;
    SetWindowText(GetDlgItem(IDC_UPDATE_TEXT), m_strText);
    if (!StartMode())
    {
        Finish(-1);
        return TRUE;
    }
    m_nTimer = TimerOf(m_nMode);
    SetTimer(m_hWnd, m_nTimer, m_nInterval);
    return TRUE;
}

BOOL CUpdateSysConfigDlg::StartMode()
{
    m_failedChecksums.clear();
    switch (m_nMode)
    {
    case UPDATE_CHECK_CONFIGURATION:
    {
        m_modified.clear();
        m_removed.clear();
        m_pending.clear();
        // A list the document already holds is reused; mode 2, by contrast, loads it afresh.
        if (m_doc.GetProgramFiles().empty())
        {
            CWaitCursor wait;
            m_doc.LoadProgramFiles();
        }
        m_nFileCount = m_doc.GetProgramFiles().size();
        const LONG pending = m_doc.EnumPendingFiles();
        // A negative count is taken as no pending files; cast straight to size_t it would become
        // an enormous total.
        m_nPendingCount = pending > 0 ? static_cast<size_t>(pending) : 0;
        // The pending records come first in the numbering. With 3 pending and 10 files the total
        // is 13: indexes 0 to 2 are records and 3 to 12 are files.
        m_nTotal = m_nPendingCount + m_nFileCount;
        break;
    }
    case UPDATE_ALL_CHECKSUMS:
        // The files are loaded at the first tick, with the window showing.
        m_nTotal = 0;
        break;
    case UPDATE_LISTED_CHECKSUMS:
        m_nTotal = m_paths.size();
        break;
    case UPDATE_EXAMINE_CANDIDATES:
    case UPDATE_REGISTER_CANDIDATES:
        if (m_nMode == UPDATE_REGISTER_CANDIDATES)
            m_strCurrentRule.clear();
        // Without candidates the total is 0, and the first tick ends the run with IDOK before Step
        // could use the null pointer.
        m_nTotal = m_pCandidates ? m_pCandidates->GetCount() : 0;
        break;
    default:
        return FALSE;
    }
    SetRange(*this, m_nTotal);
    return TRUE;
}

void CUpdateSysConfigDlg::OnCancel()
{
    // The dialog is not ended here: the next tick sees the flag and finishes with IDCANCEL, so an
    // object already begun is completed.
    m_bCancelRequested = TRUE;
}

LRESULT CUpdateSysConfigDlg::WindowProc(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_TIMER:
        OnTimer(static_cast<UINT>(msg.wParam));
        return TRUE;
    case WM_RESTART_TIMER:
        SetTimer(m_hWnd, static_cast<UINT>(msg.wParam), static_cast<UINT>(msg.lParam));
        return TRUE;
    case WM_KILL_TIMER:
        KillTimer(m_hWnd, static_cast<UINT>(msg.wParam));
        return TRUE;
    default:
        return CDialog::WindowProc(msg);
    }
}

void CUpdateSysConfigDlg::OnTimer(UINT id)
{
    // A tick can still be waiting when the run ends; it must not handle another object or end the
    // dialog a second time.
    if (m_bEnded)
        return;
    if (id != m_nTimer)
    {
        PostMessage(m_hWnd, WM_KILL_TIMER, id, 0);
        return;
    }
    // Taken on the first tick alone, since the interval is 0 from then on.
    if (m_nInterval != 0)
    {
        m_nInterval = 0;
        PostMessage(m_hWnd, WM_RESTART_TIMER, id, 0);
    }
    // Tested before the total, so cancelling an empty batch ahead of its first tick gives IDCANCEL
    // and not IDOK.
    if (m_bCancelRequested)
    {
        Finish(IDCANCEL);
        return;
    }
    if (m_nMode == UPDATE_ALL_CHECKSUMS && !m_bLoaded)
    {
        SetWindowText(GetDlgItem(IDC_UPDATE_OBJECT), "Loading configuration...");
        // Loading blocks the message loop, so the text is painted now or it would not show until
        // the load is over.
        UpdateWindow(GetDlgItem(IDC_UPDATE_OBJECT));
        if (!m_doc.LoadProgramFiles())
        {
            Finish(-1);
            return;
        }
        m_bLoaded = TRUE;
        m_nTotal = m_doc.GetProgramFiles().size();
        SetRange(*this, m_nTotal);
    }
    // Catches the batch that is empty from the start; other batches end at the bottom of this
    // method, in the tick of their last object.
    if (m_nIndex >= m_nTotal)
    {
        Finish(IDOK);
        return;
    }
    // Step has already ended the run with its own result. Going on would count the failed object
    // as handled and could call Finish again with IDOK.
    if (!Step(m_nIndex))
        return;
    if (QProgressBar* bar = Progress(*this))
        bar->setValue(static_cast<int>(m_nIndex));
    ++m_nIndex;
    char remaining[64];
    // Worked out after the increment: with 3 objects the first tick shows 2 remaining and the last
    // shows 0.
    std::snprintf(remaining, sizeof remaining, "%zu objects remaining", m_nTotal - m_nIndex);
    SetWindowText(GetDlgItem(IDC_UPDATE_REMAINING), remaining);
    if (m_nIndex >= m_nTotal)
        Finish(IDOK);
}

BOOL CUpdateSysConfigDlg::Step(size_t index)
{
    switch (m_nMode)
    {
    case UPDATE_CHECK_CONFIGURATION:
        StepConfigurationCheck(index);
        return TRUE;
    case UPDATE_ALL_CHECKSUMS:
    {
        // The list is fetched again for each object, because messages run between ticks and it may
        // have become shorter than the total; an index past its end is passed over.
        const auto& files = m_doc.GetProgramFiles();
        if (index < files.size())
        {
            const std::string path = files[index]->GetFullPath();
            ShowObject(path);
            UpdateChecksum(path);
        }
        return TRUE;
    }
    case UPDATE_LISTED_CHECKSUMS:
        ShowObject(m_paths[index]);
        UpdateChecksum(m_paths[index]);
        return TRUE;
    case UPDATE_EXAMINE_CANDIDATES:
    {
        ShowObject("");
        BOOL exists = FALSE, registered = FALSE, matches = FALSE;
        // No answer from the host counts as "does not exist" here, whereas the configuration check
        // leaves such a file out. The other two answers are not used in this mode.
        if (!m_doc.IsProcImage(m_pCandidates->GetPath(index), &exists, &registered, &matches))
            exists = FALSE;
        m_pCandidates->SetExists(index, exists);
        return TRUE;
    }
    case UPDATE_REGISTER_CANDIDATES:
        ShowObject(m_pCandidates->GetPath(index));
        if (!m_pCandidates->Register(index, *this))
        {
            // The same result as a cancel by the user, so the caller cannot tell the two apart
            // from DoModal alone.
            Finish(IDCANCEL);
            return FALSE;
        }
        return TRUE;
    default:
        return TRUE;
    }
}

void CUpdateSysConfigDlg::StepConfigurationCheck(size_t index)
{
    if (index < m_nPendingCount)
    {
        auto record = std::make_unique<CPendingFile>();
        const BOOL fetched = m_doc.GetPendingFile(static_cast<LONG>(index), *record);
        ShowObject(fetched ? record->m_target.GetPath() : std::string());
        // A record the host cannot give is left out.
        if (fetched)
            m_pending.push_back(std::move(record));
        return;
    }
    const auto& files = m_doc.GetProgramFiles();
    // Files are numbered after the pending records: with 3 records, index 5 is file 2.
    const size_t file = index - m_nPendingCount;
    if (file >= files.size())
        return;
    const std::string path = files[file]->GetFullPath();
    ShowObject(path);
    BOOL exists = FALSE, registered = FALSE, matches = FALSE;
    // A file the host cannot answer for goes into no list.
    if (!m_doc.IsProcImage(path, &exists, &registered, &matches))
        return;
    // A missing file counts as removed whatever the checksum answer is. One that exists but does
    // not match is modified; a matching or unregistered file goes into neither list.
    if (registered && !exists)
        m_removed.push_back(path);
    else if (registered && exists && !matches)
        m_modified.push_back(path);
}

// A failure is noted and the batch carries on, so DoModal can return IDOK with m_failedChecksums
// filled. Callers have to look at that list as well.
void CUpdateSysConfigDlg::UpdateChecksum(const std::string& path)
{
    CProcessImage file(path.c_str());
    if (!m_doc.UpdateChecksum(file))
        m_failedChecksums.push_back(path);
}

void CUpdateSysConfigDlg::ShowObject(const std::string& object)
{
    SetWindowText(GetDlgItem(IDC_UPDATE_OBJECT), object);
}

void CUpdateSysConfigDlg::Finish(LRESULT result)
{
    // Set before EndDialog, so that OnTimer ignores whatever ticks still arrive.
    m_bEnded = TRUE;
    EndDialog(result);
}
