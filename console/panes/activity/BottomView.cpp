/*
 * Shows a live list of file events and keeps the document's file monitor in step with the chosen
 * filter. SetFilter stops the monitor, stores the new filter, starts the monitor again and lets
 * LoadCache add the cached events. Live events come through WindowProc to OnFileEvent; both
 * sources trim the list and then add their rows through AddRow. The window registers itself with
 * the document in OnCreate and withdraws in OnDestroy. m_cs guards the pause flag and the trimming
 * and adding of rows.
 */
#include "console/panes/activity/BottomView.h"

#include "console/panes/PaneListView.h"
#include "console/panes/activity/FileEventColumns.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/shell/BitmapColors.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Clipboard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

namespace
{
constexpr int MARGIN = 5;
constexpr int BUTTON_SIZE = 24;
constexpr int HEADER_HEIGHT = 24;
const QColor MAGENTA(255, 0, 255);
const QColor BLACK(0, 0, 0);
// Must differ from BLACK: TogglePause finds the bars by their present colour and swaps one for the
// other.
const QColor PAUSED_GREY(127, 127, 127);

struct CColumn
{
    const char* header;
    int width;
};
// The order is that of the cells from FileEventCells, since AddRow puts cell c into column c; a
// column added here needs its cell there.
constexpr CColumn COLUMNS[] = {{"Nr", 40},           {"Time", 70},       {"Request", 70},
                               {"File", 300},        {"Process ID", 70}, {"Process Name", 70},
                               {"Process Path", 200}};

// Bitmap 166: the pause sign, black on the transparent magenta.
QImage PauseBitmap()
{
    // RGB32 carries no alpha, so the background stays magenta until OnFormCreated puts the
    // button's colour in its place. The bars cover columns 4 to 6 and 9 to 11 of 16, which leaves
    // 4 free on both sides.
    QImage image(16, 15, QImage::Format_RGB32);
    image.fill(MAGENTA);
    QPainter painter(&image);
    painter.fillRect(4, 2, 3, 11, BLACK);
    painter.fillRect(9, 2, 3, 11, BLACK);
    return image;
}
} // namespace

CBottomView::CBottomView(CQuillorvaneDoc& doc) : CPaneFormView(doc) {}

CBottomView::~CBottomView()
{
    // The document may be gone already when the window went before.
    if (GetSafeHwnd())
        GetDocument().SetFileActivityWindow(0);
    // Done here, while m_list and this class's overrides still exist; in the base destructor both
    // would be gone.
    ReleaseWindow();
}

CDialogTemplate CBottomView::BuildTemplate()
{
    CDialogTemplate t;
    t.width = 600;
    t.height = 170;
    CControlTemplate pause(IDC_FA_PAUSE, EControlKind::PushButton, "", MARGIN, MARGIN, BUTTON_SIZE,
                           BUTTON_SIZE);
    // The top is 24 + 2 * 5 = 34 and the width 600 - 2 * 5 = 590, the same values OnFormSize works
    // out for a pane 600 wide.
    CControlTemplate list =
        CustomControl(IDC_FA_LIST, "SysListView32", MARGIN, HEADER_HEIGHT + 2 * MARGIN, 590, 130,
                      [this](QWidget* parent) { return m_list.Create(parent); });
    CControlTemplate tab = CustomControl(IDC_FA_TAB, "SysTabControl32", 0, 0, 10, 10,
                                         [](QWidget* parent) { return new QTabWidget(parent); });
    tab.hidden = true;
    CControlTemplate scroll =
        CustomControl(IDC_FA_SCROLL, "ScrollBar", 0, 0, 10, 10,
                      [](QWidget* parent) { return new QScrollBar(Qt::Horizontal, parent); });
    scroll.hidden = true;
    t.controls = {pause,
                  EditControl(IDC_FA_HEADER, BUTTON_SIZE + 2 * MARGIN, MARGIN, 400, false, true),
                  list, tab, scroll};
    return t;
}

void CBottomView::OnCreate()
{
    CPaneFormView::OnCreate();
    // The document's file monitor posts its events here.
    GetDocument().SetFileActivityWindow(GetSafeHwnd());
}

void CBottomView::OnDestroy()
{
    // Withdrawn before the base's own teardown, so that the document no longer holds the handle by
    // then.
    GetDocument().SetFileActivityWindow(0);
    CPaneFormView::OnDestroy();
}

void CBottomView::OnFormCreated()
{
    SetControlText(IDC_FA_HEADER, FILE_ACTIVITY_NONE);
    m_list.SetGridLines(TRUE);
    m_list.SetHeaderClickable(FALSE);
    m_list.DeleteAllItems();
    // Removing from the front until none is left lets the new columns start at index 0.
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    int index = 0;
    for (const CColumn& column : COLUMNS)
        m_list.InsertColumn(index++, column.header, LVCFMT_LEFT, column.width);
    if (auto* button = Control<QPushButton>(IDC_FA_PAUSE))
    {
        button->setCheckable(true);
        m_bitmap = PauseBitmap();
        // The magenta is replaced once, here; later toggles change only the colour of the bars.
        SetBitmapBackground(m_bitmap, MAGENTA, button->palette().color(QPalette::Button).toRgb());
        ShowPauseImage();
    }
    if (QWidget* pane = GetWidget())
        OnFormSize(pane->width(), pane->height());
}

// The header and the list take what the fixed margins and the button leave. At 600 by 170 the
// header starts at 5 + 24 + 5 = 34 and is 561 wide, and the list is 590 by 131. A pane smaller
// than the margins gives a size of 0, never a negative one.
void CBottomView::OnFormSize(int width, int height)
{
    MoveWindow(GetDlgItem(IDC_FA_PAUSE), MARGIN, MARGIN, BUTTON_SIZE, BUTTON_SIZE);
    const int headerX = MARGIN + BUTTON_SIZE + MARGIN;
    MoveWindow(GetDlgItem(IDC_FA_HEADER), headerX, MARGIN, std::max(0, width - headerX - MARGIN),
               HEADER_HEIGHT);
    const int listY = HEADER_HEIGHT + 2 * MARGIN;
    MoveWindow(GetDlgItem(IDC_FA_LIST), MARGIN, listY, std::max(0, width - 2 * MARGIN),
               std::max(0, height - listY - MARGIN));
}

// The order matters: the old monitor ends before the rows are cleared, and the filter is stored
// before LoadCache, which reads it from the members. The pause state is left alone, so a paused
// pane goes on dropping live events under the new filter.
void CBottomView::SetFilter(LONG mode, DWORD pid, const std::string& path)
{
    CQuillorvaneDoc& doc = GetDocument();
    {
        // A cooperative stop: the monitor's call is ended, never its thread.
        CWaitCursor wait;
        if (doc.IsFileMonitorRunning())
            doc.StopFileMonitor();
    }
    m_list.DeleteAllItems();
    m_nMode = mode;
    m_dwPid = pid;
    m_strPath = path;
    doc.StartFileMonitor(mode, pid, path);
    LoadCache();
    SetControlText(IDC_FA_HEADER, FileActivityHeader(mode, pid, path));
}

// Only modes 2 and 3 have cached events to show. The document is asked before m_cs is taken, so
// the lock is not held during that call. The pause flag is not consulted: cached rows are added
// while paused, too.
void CBottomView::LoadCache()
{
    if (m_nMode != 2 && m_nMode != 3)
        return;
    std::vector<std::unique_ptr<CFileEvent>> events;
    GetDocument().EnumFmCache(m_nMode == 2, m_dwPid, m_strPath, events);
    CCriticalSectionLock guard(m_cs);
    for (const auto& event : events)
    {
        // Trimming before each row keeps the end of the cache: 100 cached events put into an empty
        // list leave the last 64.
        while (m_list.GetItemCount() >= FILE_ACTIVITY_MAX_ROWS)
            m_list.DeleteItem(0);
        AddRow(*event);
    }
}

void CBottomView::StopMonitor()
{
    CWaitCursor wait;
    GetDocument().StopFileMonitor();
}

void CBottomView::ClearLog()
{
    m_list.DeleteAllItems();
    // A running monitor still watches the filter, so the header goes on naming it.
    if (!GetDocument().IsFileMonitorRunning())
        SetControlText(IDC_FA_HEADER, FILE_ACTIVITY_NONE);
}

void CBottomView::Reset()
{
    m_list.DeleteAllItems();
    SetControlText(IDC_FA_HEADER, FILE_ACTIVITY_NONE);
}

// The monitor is not restarted. In mode 1 LoadCache adds nothing, so the list stays empty until
// the next live event.
void CBottomView::Refresh()
{
    m_list.DeleteAllItems();
    if (!GetDocument().IsFileMonitorRunning())
    {
        SetControlText(IDC_FA_HEADER, FILE_ACTIVITY_NONE);
        return;
    }
    LoadCache();
}

// An empty list gives FALSE. The row must fit whole: in a viewport 130 high, a last row from 120
// to 137 does not count as visible.
BOOL CBottomView::IsLastRowVisible() const
{
    const int count = m_list.GetItemCount();
    const auto* view = qobject_cast<const QAbstractScrollArea*>(m_list.GetWidget());
    RECT last{};
    if (count == 0 || !view || !m_list.GetItemRect(count - 1, &last))
        return FALSE;
    // Wholly in sight, as the rows of a page are counted.
    return last.top >= 0 && last.bottom <= view->viewport()->height() ? TRUE : FALSE;
}

void CBottomView::AddRow(const CFileEvent& event)
{
    // Asked before the insertion, because the new row becomes the last one and would itself be
    // tested. A user who has scrolled up to read older rows is thus not pulled down.
    const BOOL follow = IsLastRowVisible();
    const std::vector<std::string> cells = FileEventCells(event);
    const int row = m_list.InsertItem(m_list.GetItemCount(), cells[0]);
    for (size_t c = 1; c < cells.size(); ++c)
        m_list.SetItemText(row, static_cast<int>(c), cells[c]);
    if (follow)
        m_list.EnsureVisible(row);
}

LRESULT CBottomView::OnFileEvent(std::shared_ptr<CFileEvent> event)
{
    if (!event)
        return -1;
    {
        CCriticalSectionLock guard(m_cs);
        // Events of a pause are dropped, not kept for later.
        if (m_bPaused)
            return 0;
        // At 64 rows the oldest goes, and AddRow brings the count back to 64.
        while (m_list.GetItemCount() >= FILE_ACTIVITY_MAX_ROWS)
            m_list.DeleteItem(0);
        AddRow(*event);
    }
    // repaint draws at once instead of waiting for the event loop, and runs after the lock is
    // released.
    if (QWidget* list = m_list.GetWidget())
        list->repaint();
    return 0;
}

BOOL CBottomView::IsPaused() const
{
    CCriticalSectionLock guard(m_cs);
    return m_bPaused;
}

void CBottomView::TogglePause()
{
    {
        // The lock covers the flag and the recolouring and ends with this block, before
        // ShowPauseImage takes m_cs again through IsPaused.
        CCriticalSectionLock guard(m_cs);
        m_bPaused = !m_bPaused;
        if (m_bPaused)
            SetBitmapBackground(m_bitmap, BLACK, PAUSED_GREY);
        else
            SetBitmapBackground(m_bitmap, PAUSED_GREY, BLACK);
    }
    ShowPauseImage();
}

void CBottomView::ShowPauseImage()
{
    if (auto* button = Control<QPushButton>(IDC_FA_PAUSE))
    {
        button->setIcon(QIcon(QPixmap::fromImage(m_bitmap)));
        button->setIconSize(m_bitmap.size());
        // A click has already flipped the checkable button by itself, while a command has not;
        // setting it from the flag makes both ways agree.
        button->setChecked(IsPaused() != FALSE);
    }
}

std::string CBottomView::GetHeaderText() const
{
    return GetControlText(IDC_FA_HEADER);
}

BOOL CBottomView::ListHasFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    const QWidget* list = m_list.GetWidget();
    return focus && list && (focus == list || list->isAncestorOf(focus)) ? TRUE : FALSE;
}

// Copy and Select All are the pane's only while the list has the focus; otherwise the base
// decides, so that they can serve another control.
BOOL CBottomView::OnUpdateCommand(UINT id, BOOL* enabled)
{
    switch (id)
    {
    case ID_REFRESH_LIST:
    case IDC_FA_PAUSE:
        *enabled = TRUE;
        return TRUE;
    case ID_EDIT_COPY:
        if (ListHasFocus())
        {
            *enabled = m_list.GetSelectedCount() > 0;
            return TRUE;
        }
        return CPaneFormView::OnUpdateCommand(id, enabled);
    case ID_EDIT_SELECT_ALL:
        if (ListHasFocus())
        {
            *enabled = TRUE;
            return TRUE;
        }
        return CPaneFormView::OnUpdateCommand(id, enabled);
    default:
        return CPaneFormView::OnUpdateCommand(id, enabled);
    }
}

BOOL CBottomView::OnCommand(UINT id)
{
    if (id == ID_EDIT_COPY && ListHasFocus())
    {
        if (m_list.GetSelectedCount() > 0)
            Copy();
        // Taken even with nothing selected, so that the base does not act on it.
        return TRUE;
    }
    if (id == ID_EDIT_SELECT_ALL && ListHasFocus())
    {
        m_list.SelectAll();
        return TRUE;
    }
    switch (id)
    {
    case ID_REFRESH_LIST:
        Refresh();
        return TRUE;
    case IDC_FA_PAUSE:
        TogglePause();
        return TRUE;
    default:
        return CPaneFormView::OnCommand(id);
    }
}

BOOL CBottomView::OnFormCommand(WORD id)
{
    // The pause button's control id is also its command id, so a click and a command share one
    // path.
    return OnCommand(id);
}

void CBottomView::Copy()
{
    // The texts are collected first, and the clipboard is emptied only once it is open: a failed
    // open leaves its contents as they were.
    const std::vector<std::string> lines = SelectedRowTexts(m_list);
    if (!OpenClipboard(GetSafeHwnd()))
        return;
    EmptyClipboard();
    SetClipboardData(CF_TEXT, BuildClipboardText(lines));
    CloseClipboard();
}

LRESULT CBottomView::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_FILE_EVENT)
        return OnFileEvent(msg.TakeObject<CFileEvent>());
    return CPaneFormView::WindowProc(msg);
}
