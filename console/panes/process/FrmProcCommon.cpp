/*
 * Runs a list pane whose rows stand for process or program-file records, shaped by a spec of
 * columns, sorting, drag effects, list copier and reload message. The list control keeps a
 * record's raw address as item data while m_records owns the record under that same address, so
 * both must change together. A fill runs from the document's copier through AppendCopies and
 * AppendRow to SortRows. Commands enter at OnCommand and reach RunCommand, which works on the
 * selection or the current row. Process notices and reload requests arrive as window messages in
 * WindowProc.
 */
#include "console/panes/process/FrmProcCommon.h"

#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "console/panes/process/ChecksumUpdate.h"
#include "console/panes/process/ProcessActions.h"
#include "console/panes/process/ProcessColumns.h"
#include "console/panes/properties/RecordProperties.h"
#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/RegisterProgramFiles.h"
#include "console/shell/BitmapColors.h"
#include "console/shell/CommandGate.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace
{
// The header arrows: magenta is the button face, pure blue the lit edge and pure green the
// shadow, mapped to the system's colours as the bitmaps are loaded.
QImage ArrowBitmap(bool descending)
{
    QImage image(9, 8, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    for (int y = 1; y < 7; ++y)
    {
        const int row = descending ? y : 7 - y;
        // From the tip on, half is 0, 0, 1, 2, 2, 3, which gives rows 1, 1, 3, 5, 5 and 7 pixels
        // wide around column 4. That leaves a border of one pixel on every side of the 9 by 8
        // image.
        const int half = (y - 1) * 4 / 6;
        for (int x = 4 - half; x <= 4 + half; ++x)
            image.setPixelColor(x, row, x < 4 ? QColor(0, 255, 0) : QColor(0, 0, 255));
    }
    const QPalette palette = QApplication::palette();
    SetBitmapBackground(image, QColor(255, 0, 255), palette.color(QPalette::Button));
    SetBitmapBackground(image, QColor(0, 0, 255), palette.color(QPalette::Light));
    SetBitmapBackground(image, QColor(0, 255, 0), palette.color(QPalette::Dark));
    return image;
}

// Works in one pass and does not look again at what it inserted, so a path that itself contains %s
// or %lu comes out unchanged. No other conversion is known; any other percent sign is copied as it
// stands.
std::string Format(const char* format, DWORD pid, const std::string& text)
{
    std::string out;
    for (const char* p = format; *p; ++p)
    {
        if (p[0] == '%' && p[1] == 'l' && p[2] == 'u')
        {
            out += std::to_string(pid);
            p += 2;
        }
        else if (p[0] == '%' && p[1] == 's')
        {
            out += text;
            ++p;
        }
        else
            out += *p;
    }
    return out;
}
} // namespace

// Makes one zero-terminated block with CR LF after every line. For "ab" and "c" the size is 1 + 4
// + 3 = 8 bytes; without lines the block is the single zero byte.
std::vector<BYTE> BuildClipboardText(const std::vector<std::string>& lines)
{
    size_t total = 1;
    for (const std::string& line : lines)
        total += line.size() + 2;
    std::vector<BYTE> block;
    block.reserve(total);
    for (const std::string& line : lines)
    {
        // A line break inside a line becomes a blank, since a reader splitting the block at line
        // ends would otherwise take one record for two.
        for (char c : line)
            block.push_back(static_cast<BYTE>(c == '\r' || c == '\n' ? ' ' : c));
        block.push_back('\r');
        block.push_back('\n');
    }
    block.push_back(0);
    return block;
}

// The index stays put after an erase, so a longer run shrinks to one separator as well: ids 5, 0,
// 0, 0, 7 become 5, 0, 7. A single separator at the start or end is kept.
void RemoveDoubleSeparators(std::vector<CPaneMenuItem>& items)
{
    for (size_t i = 1; i < items.size();)
    {
        if (items[i].id == 0 && items[i - 1].id == 0)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// The later initialisers read m_spec and not the parameter, which has been moved from by then.
// This needs m_spec to be declared before the members that are set from it.
CFrmProcCommon::CFrmProcCommon(CQuillorvaneDoc& doc, CProcPaneSpec spec)
    : CPaneListView(doc), m_spec(std::move(spec)), m_dwLeftDragEffects(m_spec.leftDrag),
      m_dwRightDragEffects(m_spec.rightDrag), m_nSortColumn(m_spec.sortColumn),
      m_uPrivateFormat(RegisterClipboardFormat(CF_PROCIMAGE_NAME))
{
}

// The window is released while this object is still whole; in a base destructor the overrides of
// this class could no longer be reached and m_records would be gone.
CFrmProcCommon::~CFrmProcCommon()
{
    ReleaseWindow();
}

BOOL CFrmProcCommon::IsConnected() const
{
    return GetDocument().IsConnected();
}

void CFrmProcCommon::OnCreate()
{
    // The arrows are drawn once and used again if the window is created anew, so they keep the
    // palette colours of the first creation.
    if (m_ascending.isNull())
    {
        m_ascending = ArrowBitmap(false);
        m_descending = ArrowBitmap(true);
    }
    m_list.SetArrowImages(m_ascending, m_descending);
    m_list.SetGridLines(TRUE);
    // With no columns in the spec nothing is filled here; SetColumns and FillAndSort then have to
    // be called from elsewhere.
    if (m_spec.columns.empty())
        return;
    SetColumns(m_spec.columns);
    m_list.SetHeaderClickable(m_spec.headerClickable);
    FillAndSort();
}

void CFrmProcCommon::OnDestroy()
{
    DeleteAllRows();
}

void CFrmProcCommon::OnInitialUpdate()
{
    // Read once here and used for greying the rows, while CanChangeSelected asks the document each
    // time.
    m_bReadOnly = GetDocument().IsWritable() ? FALSE : TRUE;
}

// Column n of the list must match entry n of m_columns, because GetComparator looks up the clicked
// column's comparison there. Both are therefore replaced in the same call.
void CFrmProcCommon::SetColumns(const std::vector<CPaneColumn>& columns)
{
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    for (const CPaneColumn& c : columns)
        m_list.InsertColumn(m_list.GetColumnCount(), c.header, c.format, c.width);
    m_columns = columns;
}

std::vector<CPaneColumn> CFrmProcCommon::WithProcessTail(std::vector<CPaneColumn> head)
{
    head.push_back({"Parent", 85, LVCFMT_LEFT, CompareParent});
    head.push_back({"Command Line", 85, LVCFMT_LEFT, CompareCommandLine});
    head.push_back({"Path", 250, LVCFMT_LEFT, CompareFullPath});
    return head;
}

// Gives nullptr for a column out of range, and SortRows then leaves the rows in their order.
PFNLVCOMPARE CFrmProcCommon::GetComparator(int column) const
{
    return column >= 0 && column < static_cast<int>(m_columns.size()) ? m_columns[column].compare
                                                                      : nullptr;
}

// The record must not be null and may stand in one row only: two rows with the same address would
// share one map entry, and deleting either would free the record under the other.
int CFrmProcCommon::AppendRow(std::shared_ptr<CProcessImage> record)
{
    const LPARAM data = reinterpret_cast<LPARAM>(record.get());
    const int row = m_list.InsertItem(m_list.GetItemCount(), "", data);
    m_records[data] = std::move(record);
    // The record is reached through its address, because the shared pointer was emptied by the
    // move into the map.
    SetRowTexts(row, *reinterpret_cast<CProcessImage*>(data));
    return row;
}

void CFrmProcCommon::SetCells(int row, const std::vector<std::string>& cells)
{
    for (size_t c = 0; c < cells.size(); ++c)
        m_list.SetItemText(row, static_cast<int>(c), cells[c]);
}

void CFrmProcCommon::AppendCopies(std::vector<std::unique_ptr<CProcess>> copies)
{
    for (auto& copy : copies)
        AppendProcess(std::shared_ptr<CProcess>(std::move(copy)));
}

int CFrmProcCommon::AppendProcess(std::shared_ptr<CProcess> process)
{
    return AppendRow(std::move(process));
}

BOOL CFrmProcCommon::CanChangeSelected() const
{
    return IsConnected() && GetDocument().IsWritable() && m_list.GetSelectedCount() > 0;
}

void CFrmProcCommon::SuspendResumeSelected(BOOL suspend)
{
    std::vector<std::string> texts;
    GetSelectedRecordTexts(texts);
    if (!texts.empty())
        SuspendResumeProcesses(GetDocument(), std::move(texts), suspend);
}

// The item data is read first, as it cannot be had once the row is gone. The record is released
// only after the list has dropped the row, so no row is left with the address of a freed record.
void CFrmProcCommon::DeleteRow(int row)
{
    const LPARAM data = m_list.GetItemData(row);
    if (m_list.DeleteItem(row))
        m_records.erase(data);
}

void CFrmProcCommon::DeleteAllRows()
{
    m_list.DeleteAllItems();
    m_records.clear();
}

// The address was stored as a CProcessImage pointer, even for a CProcess, so it has to be cast
// back to exactly that type; a dynamic_cast from there finds out whether it is a process. The
// pointer is good only as long as the row exists.
CProcessImage* CFrmProcCommon::GetRecord(int row) const
{
    return reinterpret_cast<CProcessImage*>(m_list.GetItemData(row));
}

// Rows come in ascending order and records that are not processes are passed over. A caller that
// deletes the rows found should go from the last to the first, since each deletion shifts the rows
// below it.
std::vector<int> CFrmProcCommon::FindRowsOfPid(DWORD pid) const
{
    std::vector<int> rows;
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (const auto* p = dynamic_cast<const CProcess*>(GetRecord(i)); p && p->GetPid() == pid)
            rows.push_back(i);
    return rows;
}

// Copies from the document only when the list is empty, so a click on a header just sorts the rows
// that are there. Whoever wants fresh data must call DeleteAllRows first. A pane without a list
// copier gets its header arrow here and nothing more.
void CFrmProcCommon::FillAndSort()
{
    if (m_nSortColumn >= 0)
        m_list.SetHeaderArrow(m_nSortColumn,
                              m_bDescending ? EHeaderArrow::Descending : EHeaderArrow::Ascending);
    if (!m_spec.copyList)
        return;
    if (m_list.GetItemCount() == 0)
    {
        DeleteAllRows();
        ProcessList copies;
        (GetDocument().*m_spec.copyList)(copies);
        AppendCopies(std::move(copies));
    }
    SortRows();
}

void CFrmProcCommon::SortRows()
{
    if (m_nSortColumn < 0)
        return;
    if (PFNLVCOMPARE compare = GetComparator(m_nSortColumn))
        m_list.SortItems(compare, m_bDescending);
}

void CFrmProcCommon::UpdateItemCounts()
{
    if (GetHost())
        GetHost()->UpdateItemCounts();
}

// The selection mark comes before the selection; a single selected row is the second choice. With
// three rows selected and no mark the result is FALSE and *row is left untouched.
BOOL CFrmProcCommon::GetCurrentItem(int* row) const
{
    const int mark = m_list.GetSelectionMark();
    if (mark >= 0)
    {
        *row = mark;
        return TRUE;
    }
    if (m_list.GetSelectedCount() == 1)
    {
        *row = m_list.GetSelectedItems().front();
        return TRUE;
    }
    return FALSE;
}

BOOL CFrmProcCommon::GetSelectedObject(CProcessImage** record) const
{
    int row = -1;
    if (!GetCurrentItem(&row) || !GetRecord(row))
        return FALSE;
    *record = GetRecord(row);
    return TRUE;
}

std::vector<CProcessImage*> CFrmProcCommon::GetSelectedRecords() const
{
    std::vector<CProcessImage*> records;
    for (int row : m_list.GetSelectedItems())
        if (CProcessImage* record = GetRecord(row))
            records.push_back(record);
    return records;
}

// Shares keep the records alive even when their rows are deleted meanwhile. Code that opens a
// dialog or otherwise lets messages run should use these and not the raw pointers of
// GetSelectedRecords.
std::vector<std::shared_ptr<CProcessImage>> CFrmProcCommon::GetSelectedShares() const
{
    std::vector<std::shared_ptr<CProcessImage>> shares;
    for (int row : m_list.GetSelectedItems())
    {
        auto it = m_records.find(m_list.GetItemData(row));
        if (it != m_records.end())
            shares.push_back(it->second);
    }
    return shares;
}

// Appends to texts without clearing it. A record that gives no text is left out, so there may be
// fewer texts than selected rows.
void CFrmProcCommon::GetSelectedRecordTexts(std::vector<std::string>& texts) const
{
    for (const CProcessImage* record : GetSelectedRecords())
    {
        std::string text;
        if (record->ToString(text))
            texts.push_back(text);
    }
}

// Offers the selection twice: as record texts in the private format and as the visible cells in
// plain text. Both are gathered before the clipboard is opened, which keeps it open only briefly.
// If the private format could not be registered, plain text alone is offered.
void CFrmProcCommon::Copy()
{
    std::vector<std::string> records;
    GetSelectedRecordTexts(records);
    const std::vector<std::string> rows = SelectedRowTexts(m_list);
    if (!OpenClipboard(GetSafeHwnd()))
        return;
    EmptyClipboard();
    if (m_uPrivateFormat)
        SetClipboardData(m_uPrivateFormat, BuildClipboardText(records));
    SetClipboardData(CF_TEXT, BuildClipboardText(rows));
    CloseClipboard();
}

void CFrmProcCommon::SelectAll()
{
    m_list.SelectAll();
    // Without a mark, a selection of two or more rows would have no current item, and Properties
    // would be disabled right after Select All.
    if (m_list.GetSelectionMark() < 0 && m_list.GetItemCount() > 0)
        m_list.SetSelectionMark(0);
}

void CFrmProcCommon::TerminateSelected()
{
    // Rows may go while a question is open; the records stay for the loop.
    const std::vector<std::shared_ptr<CProcessImage>> records = GetSelectedShares();
    bool all = false;
    for (const auto& record : records)
    {
        const auto* process = dynamic_cast<const CProcess*>(record.get());
        if (!process)
            continue;
        const std::string question =
            Format("Are you sure you want to terminate the following process:\nPID: %lu, Name: %s",
                   process->GetPid(), process->GetFullPath());
        // Starting from IDOK lets the remaining processes pass without a question once "all" was
        // chosen.
        int answer = IDOK;
        if (!all)
            answer = records.size() == 1 ? MessageBox(GetMainWindow(), question, "Quillorvane",
                                                      MB_OKCANCEL | MB_ICONQUESTION)
                                         : MessageBoxOkCancelAll(question, MB_ICONQUESTION);
        // Any answer other than OK or "all" ends the loop, but processes terminated before it stay
        // terminated. A failed termination only shows its error, and the loop goes on with the
        // next record.
        if (answer == IDC_OKALL)
            all = true;
        else if (answer != IDOK)
            break;
        BeginWaitCursor();
        SetStatusText(
            Format("Terminating process {%lu, %s}", process->GetPid(), process->GetProcessName()));
        const BOOL ended = GetDocument().TerminateProcess(*process);
        // The idle text and the cursor are restored before an error is shown, so the message box
        // does not appear under a busy cursor.
        SetStatusTextId(IDS_IDLE_MESSAGE);
        EndWaitCursor();
        if (!ended)
            ShowActionError(GetDocument().GetLastErrorCode());
    }
}

BOOL CFrmProcCommon::InsertSelectedIntoRule()
{
    // The texts are taken before the prompt opens, so rows that come or go meanwhile do not change
    // what is inserted.
    std::vector<std::string> texts;
    GetSelectedRecordTexts(texts);
    if (texts.empty())
        return FALSE;
    IRegistrationHost& host = DefaultRegistrationHost();
    CPromptInsertIntoDlg prompt(GetDocument(), host, host.GetOwnerWindow());
    if (prompt.DoModal() != IDOK)
        return FALSE;
    // An empty choice is All Program Files only.
    const BOOL inserted = InsertIntoRule(GetDocument(), host, texts, prompt.m_strRule, TRUE);
    // What was declined or failed keeps its rows where they are.
    if (inserted)
        OnInsertedIntoRule();
    // The window may have gone during the dialogs, hence the test. The reload is posted, not run
    // directly, so it starts after this command has returned, and it is asked for even when the
    // insertion was declined.
    if (GetSafeHwnd())
        PostMessage(GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    return inserted;
}

void CFrmProcCommon::UpdateSelectedChecksums()
{
    std::vector<std::string> texts;
    GetSelectedRecordTexts(texts);
    // The rows show what the document held before (the program-file pane's checksums).
    if (UpdateChecksums(GetDocument(), DefaultRegistrationHost(), texts) && GetSafeHwnd())
        PostMessage(GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
}

std::string CFrmProcCommon::GetSelectionStatusText() const
{
    const int selected = m_list.GetSelectedCount();
    return selected < 2 ? std::string("Ready") : std::to_string(selected) + " object(s) selected";
}

void CFrmProcCommon::OnItemChanged(int row)
{
    (void)row;
    if (m_list.GetSelectedCount() < 2)
        SetStatusTextId(IDS_IDLE_MESSAGE);
    else
        SetStatusText(GetSelectionStatusText());
}

void CFrmProcCommon::OnActivateView(BOOL activate)
{
    // With fewer than two rows selected this pane shows no count, so there is nothing to put back
    // or take away.
    if (m_list.GetSelectedCount() < 2)
        return;
    if (activate)
        SetStatusText(GetSelectionStatusText());
    else
        SetStatusTextId(IDS_IDLE_MESSAGE);
}

// Later rules override earlier ones: grey text when read-only, then white on red for a running
// process without a valid checksum, then white on blue when bit 0 of the command line mask is set.
// A row that meets all three is therefore blue. A null record keeps the default colours.
CListRowColors CFrmProcCommon::RowColors(const CProcessImage* record, BOOL readOnly)
{
    CListRowColors colors;
    if (!record)
        return colors;
    if (readOnly)
        colors.text = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const auto* process = dynamic_cast<const CProcess*>(record);
    if (process && process->GetStatus() == PROCESS_STATUS_RUNNING && !process->GetValidChecksum())
    {
        colors.text = QColor(255, 255, 255);
        colors.background = QColor(255, 0, 0);
    }
    if (record->GetCmdLineMask() & 1)
    {
        colors.text = QColor(255, 255, 255);
        colors.background = QColor(127, 127, 255);
    }
    return colors;
}

void CFrmProcCommon::OnCustomDraw(int row, LPARAM data, CListRowColors& colors)
{
    (void)row;
    colors = RowColors(reinterpret_cast<const CProcessImage*>(data), m_bReadOnly);
}

void CFrmProcCommon::OnColumnClick(int column)
{
    if (!m_list.IsHeaderClickable())
        return;
    // The old arrow has to go before m_nSortColumn changes, because FillAndSort only sets the
    // arrow of the new column.
    if (m_nSortColumn >= 0)
        m_list.SetHeaderArrow(m_nSortColumn, EHeaderArrow::None);
    // A second click on the same column turns the direction, while another column takes over the
    // current one: from column 2 descending, a click on 4 sorts it descending and the next click
    // ascending.
    if (column == m_nSortColumn)
        m_bDescending = !m_bDescending;
    else
        m_nSortColumn = column;
    FillAndSort();
}

void CFrmProcCommon::OnDoubleClick(int row)
{
    (void)row;
    // Posting lets the double click finish before the properties open, and sends the command by
    // way of the main window.
    if (const HWND main = GetMainWindow())
        PostMessage(main, WM_COMMAND, ID_PROPERTIES, 0);
}

// The point and the row under it are kept for OnRightClick, which uses them in place of its own
// argument. Setting the mark makes this row the current item for the commands of the menu.
void CFrmProcCommon::OnRightButtonDown(POINT screen)
{
    m_ptLastRClick = screen;
    m_nLastRClickItem = m_list.HitTest(m_list.ScreenToClient(screen));
    m_list.SetSelectionMark(m_nLastRClickItem);
}

void CFrmProcCommon::OnRightClick(int row)
{
    (void)row;
    ShowContextMenu(m_nLastRClickItem, m_ptLastRClick);
}

BOOL CFrmProcCommon::OnKeyDown(int key, BOOL shift)
{
    if (key == LVKEY_RETURN && m_list.GetSelectedCount() > 0)
    {
        OnCommand(ID_PROPERTIES);
        return TRUE;
    }
    // The keyboard has no click position, so the menu opens at the top left corner of the current
    // row. The key counts as handled even when there is no such row.
    if (key == LVKEY_APPS || (key == LVKEY_F10 && shift))
    {
        int row = -1;
        RECT rect{};
        if (GetCurrentItem(&row) && m_list.GetItemRect(row, &rect))
            ShowContextMenu(row, m_list.ClientToScreen({rect.left, rect.top}));
        return TRUE;
    }
    if (key == LVKEY_F1)
        return GetHost() && GetHost()->ShowContextHelp();
    return FALSE;
}

void CFrmProcCommon::OnBeginDrag(int row, BOOL rightButton)
{
    (void)row;
    if (rightButton && m_dwRightDragEffects == 0)
        return;
    // A right drag offers the effects of both buttons: with copy (1) on the left and move (2) on
    // the right it offers 3. A pane without right effects has already returned above.
    const DWORD effects =
        rightButton ? (m_dwLeftDragEffects | m_dwRightDragEffects) : m_dwLeftDragEffects;
    m_bDragging = TRUE;
    if (m_uPrivateFormat)
    {
        std::vector<std::string> texts;
        GetSelectedRecordTexts(texts);
        CDataObject data;
        data.Empty();
        // Only the private format is put in, so a drop target that knows just plain text finds
        // nothing to take.
        data.SetData(m_uPrivateFormat, BuildClipboardText(texts));
        DoDragDrop(data, effects, rightButton, GetSafeHwnd());
    }
    m_bDragging = FALSE;
}

std::vector<CPaneMenuItem> CFrmProcCommon::GetContextMenuItems(int row)
{
    (void)row;
    return ProcessMenuItems();
}

std::vector<CPaneMenuItem>
CFrmProcCommon::MenuItems(std::initializer_list<std::pair<UINT, const char*>> entries,
                          UINT defaultId)
{
    std::vector<CPaneMenuItem> items;
    for (const auto& [id, text] : entries)
    {
        CPaneMenuItem item;
        item.id = id;
        item.text = text;
        BOOL enabled = FALSE;
        // A separator counts as enabled without being asked about. A command that OnUpdateCommand
        // does not know is greyed, not left out, so the caller must remove it if it should not
        // show.
        item.enabled = id == 0 || (OnUpdateCommand(id, &enabled) && enabled);
        item.isDefault = id == defaultId;
        items.push_back(item);
    }
    return items;
}

std::vector<CPaneMenuItem> CFrmProcCommon::ProcessMenuItems()
{
    std::vector<CPaneMenuItem> items = MenuItems(
        {
            {ID_PROPERTIES, "Properties"},
            {0, ""},
            {ID_EDIT_COPY, "&Copy\tCtrl+C"},
            {ID_EDIT_SELECT_ALL, "Select All\tCtrl+A"},
            {0, ""},
            {ID_PROCESS_SUSPEND, "&Suspend"},
            {ID_PROCESS_RESUME, "&Resume"},
            {ID_PROCESS_TERMINATE, "&Terminate"},
            {0, ""},
            {ID_INSERT_INTO_RULE, "Insert File(s) into Rule..."},
            {ID_UPDATE_CHECKSUM, "Update Checksum..."},
            {0, ""},
            {ID_FILEACT_PROGRAM_FILE, "Show File Activities (All Processes)"},
            {ID_FILEACT_PROCESS, "Show File Activities (Selected Process)"},
            {0, ""},
            {ID_REFRESH_LIST, "Refresh List\tF5"},
        },
        ID_PROPERTIES);
    // The opposite of the pane's hold command stays visible but greyed. A pane with neither
    // command loses all three process entries, which leaves the separators before and after them
    // side by side; RemoveDoubleSeparators then makes one of the two.
    if (m_spec.holdCommand == ID_PROCESS_SUSPEND)
        DisableMenuItem(items, ID_PROCESS_RESUME);
    else if (m_spec.holdCommand == ID_PROCESS_RESUME)
        DisableMenuItem(items, ID_PROCESS_SUSPEND);
    else
    {
        for (UINT id : {ID_PROCESS_TERMINATE, ID_PROCESS_RESUME, ID_PROCESS_SUSPEND})
            RemoveMenuItem(items, id);
        RemoveDoubleSeparators(items);
    }
    return items;
}

void CFrmProcCommon::DisableMenuItem(std::vector<CPaneMenuItem>& items, UINT id)
{
    for (CPaneMenuItem& item : items)
        if (item.id == id)
            item.enabled = FALSE;
}

void CFrmProcCommon::RemoveMenuItem(std::vector<CPaneMenuItem>& items, UINT id)
{
    items.erase(std::remove_if(items.begin(), items.end(),
                               [id](const CPaneMenuItem& item) { return item.id == id; }),
                items.end());
}

// TRUE means that a menu was shown, even if it was closed without a choice. A negative row or an
// empty item list shows none.
BOOL CFrmProcCommon::ShowContextMenu(int row, POINT point)
{
    if (row < 0)
        return FALSE;
    const std::vector<CPaneMenuItem> items = GetContextMenuItems(row);
    if (items.empty())
        return FALSE;
    // Without a parent: the pane's window may go while the menu is open.
    QMenu menu;
    for (const CPaneMenuItem& item : items)
    {
        if (item.id == 0)
        {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        if (item.isDefault)
        {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu.setDefaultAction(action);
        }
    }
    // The choice goes through OnCommand and not straight to RunCommand, because the enabled states
    // were worked out before the menu opened and the selection may have changed since.
    if (QAction* chosen = menu.exec(QPoint(point.x, point.y)))
        OnCommand(chosen->data().toUInt());
    return TRUE;
}

void CFrmProcCommon::ShowFileActivities(LONG filter)
{
    CProcessImage* record = nullptr;
    if (!GetSelectedObject(&record) || !GetHost())
        return;
    const auto* process = dynamic_cast<const CProcess*>(record);
    // The process filter needs a process id, so a plain program-file record is refused. The
    // program-file filter accepts such a record and passes INVALID_PID with its path.
    if (filter == FILE_FILTER_PROCESS && !process)
        return;
    GetHost()->SetFileActivityFilter(filter, process ? process->GetPid() : INVALID_PID,
                                     record->GetFullPath());
}

// The return value tells whether the command is known here, and *enabled whether it can run now.
// For an unknown command *enabled is left untouched, so callers should set it beforehand.
BOOL CFrmProcCommon::OnUpdateCommand(UINT id, BOOL* enabled)
{
    CProcessImage* record = nullptr;
    const BOOL current = GetSelectedObject(&record);
    const auto* process = current ? dynamic_cast<const CProcess*>(record) : nullptr;
    switch (id)
    {
    case ID_EDIT_COPY:
        *enabled = m_list.GetSelectedCount() > 0;
        return TRUE;
    case ID_EDIT_SELECT_ALL:
        *enabled = TRUE;
        return TRUE;
    case ID_PROPERTIES:
        *enabled = current;
        return TRUE;
    case ID_FILEACT_PROGRAM_FILE:
        *enabled = current && !IsSystemProcess(process);
        return TRUE;
    case ID_FILEACT_PROCESS:
        *enabled = process != nullptr;
        return TRUE;
    case ID_REFRESH_LIST:
        *enabled = TRUE;
        return TRUE;
    case ID_INSERT_INTO_RULE:
    case ID_UPDATE_CHECKSUM:
        *enabled = IsConnected() && m_list.GetSelectedCount() > 0;
        return TRUE;
    default:
        // Only the pane's own hold command is known, together with Terminate. With a hold command
        // of 0 neither is, so such a pane offers no change to a process.
        if (m_spec.holdCommand != 0 && (id == m_spec.holdCommand || id == ID_PROCESS_TERMINATE))
        {
            *enabled = CanChangeSelected();
            return TRUE;
        }
        return FALSE;
    }
}

BOOL CFrmProcCommon::OnCommand(UINT id)
{
    return RunEnabledCommand(*this, id, &CFrmProcCommon::RunCommand);
}

// TRUE says that the command was handled here, not that it succeeded; an insertion the user
// cancelled gives TRUE as well.
BOOL CFrmProcCommon::RunCommand(UINT id)
{
    switch (id)
    {
    case ID_EDIT_COPY:
        Copy();
        return TRUE;
    case ID_EDIT_SELECT_ALL:
        SelectAll();
        return TRUE;
    case ID_FILEACT_PROGRAM_FILE:
        ShowFileActivities(FILE_FILTER_PROGRAM_FILE);
        return TRUE;
    case ID_FILEACT_PROCESS:
        ShowFileActivities(FILE_FILTER_PROCESS);
        return TRUE;
    case ID_PROCESS_TERMINATE:
        TerminateSelected();
        return TRUE;
    case ID_PROCESS_SUSPEND:
    case ID_PROCESS_RESUME:
        SuspendResumeSelected(id == ID_PROCESS_SUSPEND);
        return TRUE;
    case ID_PROPERTIES:
        ShowProperties();
        return TRUE;
    case ID_REFRESH_LIST:
        RefreshRows([this] { ReloadFromHost(); });
        return TRUE;
    case ID_INSERT_INTO_RULE:
        InsertSelectedIntoRule();
        return TRUE;
    case ID_UPDATE_CHECKSUM:
        UpdateSelectedChecksums();
        return TRUE;
    default:
        return FALSE;
    }
}

void CFrmProcCommon::ShowProperties()
{
    int row = -1;
    if (!GetCurrentItem(&row))
        return;
    // The row may go while the sheet is open; its record stays for the sheet.
    const auto it = m_records.find(m_list.GetItemData(row));
    if (it == m_records.end())
        return;
    // Holds a share of its own, since the iterator becomes invalid once the row's entry is erased.
    const std::shared_ptr<CProcessImage> record = it->second;
    ShowRecordProperties(GetDocument(), GetMainWindow(), *record, GetListId());
}

LRESULT CFrmProcCommon::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_PROCESS_NOTIFY)
    {
        // The message hands over its process object, which is then owned here. A message without
        // one is still treated as handled.
        if (auto process = msg.TakeObject<CProcess>())
            OnProcessNotify(std::move(process));
        return 0;
    }
    // A reload message of 0 means the pane has none; without that test WM_NULL, which is also 0,
    // would reload the list.
    if (m_spec.reloadMessage != 0 && msg.message == m_spec.reloadMessage)
    {
        // The rows must go first, because FillAndSort copies from the document only into an empty
        // list.
        DeleteAllRows();
        FillAndSort();
        return 0;
    }
    return CPaneListView::WindowProc(msg);
}
