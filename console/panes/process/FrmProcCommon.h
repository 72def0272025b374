// The common base of the list panes whose rows are records of the host (processes and
// program files): row colours, the column sort with its header arrow, the selection, Copy
// with the private clipboard format, the drag source, the ways to the context menu, the
// selection count in the status bar, and the commands that act on the selected rows.
//
// Each row carries its record as item data; the pane holds a share of every record it
// shows, so a record lives until its row is gone, also where the record is the document's
// own (the log pane).
#pragma once

#include "console/panes/PaneListView.h"
#include "console/panes/process/ProcessCommands.h"
#include "platform/ui/Window.h"

#include <QImage>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CProcess;
class CProcessImage;

// One entry of a pane's context menu (id 0: a separator).
struct CPaneMenuItem
{
    UINT id = 0;
    std::string text;
    BOOL enabled = TRUE;
    BOOL isDefault = FALSE;
};

class CFrmProcCommon : public CPaneListView
{
  public:
    explicit CFrmProcCommon(CQuillorvaneDoc& doc);
    ~CFrmProcCommon() override;

    // Called by a drop target after it accepted a drop this pane started (1 copy, 2 move).
    virtual void OnDragFinished(DWORD dropEffect) { (void)dropEffect; }
    // Marks the sort column's header; the panes then fill (when empty) and sort.
    virtual void FillAndSort();
    // Shows the context menu of a row at the screen point; FALSE when none is shown.
    virtual BOOL ShowContextMenu(int row, POINT point);
    // The context menu's entries for a row (empty: no menu).
    virtual std::vector<CPaneMenuItem> GetContextMenuItems(int row);

    // The selection mark, else the one selected row; FALSE otherwise.
    BOOL GetCurrentItem(int* row) const;
    BOOL GetSelectedObject(CProcessImage** record) const;
    // The text forms of the selected rows' records, in row order.
    void GetSelectedRecordTexts(std::vector<std::string>& texts) const;
    // One line per selected row: the cells of every header column joined by tabs.
    void GetSelectedRowTexts(std::vector<std::string>& lines) const;
    // The records of the selected rows, in row order.
    std::vector<CProcessImage*> GetSelectedRecords() const;
    // The same as shares, for work that may outlast the rows (a question, a host call).
    std::vector<std::shared_ptr<CProcessImage>> GetSelectedShares() const;
    CProcessImage* GetRecord(int row) const;

    // Copy: the records under the private format and the cells as CF_TEXT.
    void Copy();
    void SelectAll();
    // Asks for each selected process and has the host end it.
    void TerminateSelected();

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsDragging() const { return m_bDragging; }
    DWORD GetLeftDragEffects() const { return m_dwLeftDragEffects; }
    DWORD GetRightDragEffects() const { return m_dwRightDragEffects; }
    int GetSortColumn() const { return m_nSortColumn; }
    BOOL IsDescending() const { return m_bDescending; }
    UINT GetPrivateFormat() const { return m_uPrivateFormat; }
    // The status text the selection gives ("Ready" or "%d object(s) selected").
    std::string GetSelectionStatusText() const;

    void OnInitialUpdate() override;
    void OnActivateView(BOOL activate) override;
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;
    LRESULT WindowProc(CWindowMessage& msg) override;

    // Row colours of a record: read-only grey, white on red for a running process with an
    // invalid checksum, white on light blue for a checked command line.
    static CListRowColors RowColors(const CProcessImage* record, BOOL readOnly);

  protected:
    // The pane kind's list id (Properties): current 40, suspended 20, recorded 10, log 50.
    virtual LONG GetListId() const = 0;
    // The comparison of a column, nullptr for none.
    virtual PFNLVCOMPARE GetComparator(int column) const
    {
        (void)column;
        return nullptr;
    }
    // Writes a row's cells from its record.
    virtual void SetRowTexts(int row, const CProcessImage& record) = 0;
    // A process event forwarded by the frame (the pane owns the record).
    virtual void OnProcessNotify(std::shared_ptr<CProcess> process) { (void)process; }

    // A row appended for the record (the pane keeps its share); the row's index.
    int AppendRow(std::shared_ptr<CProcessImage> record);
    // Deletes a row and drops its record.
    void DeleteRow(int row);
    void DeleteAllRows();
    // Every row of that pid (process records only).
    std::vector<int> FindRowsOfPid(DWORD pid) const;
    // Sorts by the sort column's comparison and direction (nothing without one).
    void SortRows();
    // Sets the columns (header, width, format) in order.
    struct CColumnDef
    {
        const char* header;
        int width;
        int format;
    };
    void SetColumns(const std::vector<CColumnDef>& columns);
    // The host tree updates its counts.
    void UpdateItemCounts();
    // Writes the cells of a row in column order.
    void SetCells(int row, const std::vector<std::string>& cells);
    // Rows for copies of a list of the document, in its order.
    void AppendCopies(std::vector<std::unique_ptr<CProcess>> copies);
    // A process row as the pane shows it (the current pane names system processes).
    virtual int AppendProcess(std::shared_ptr<CProcess> process);
    // Refresh: the host is asked (wait cursor), then the rows are built anew and the tree's
    // counts updated.
    template <class F> void RefreshRows(F askHost)
    {
        BeginWaitCursor();
        askHost();
        EndWaitCursor();
        DeleteAllRows();
        FillAndSort();
        UpdateItemCounts();
    }
    // Connected, writable, and a row selected: what changes of processes need.
    BOOL CanChangeSelected() const;
    // The selected records' texts to the suspend or resume road.
    void SuspendResumeSelected(BOOL suspend);
    // The "Process" submenu of menu 139, each entry enabled as its command is now.
    std::vector<CPaneMenuItem> ProcessMenuItems();
    // Greys or removes an entry of a menu.
    static void DisableMenuItem(std::vector<CPaneMenuItem>& items, UINT id);
    static void RemoveMenuItem(std::vector<CPaneMenuItem>& items, UINT id);

    void OnCreate() override;
    void OnDestroy() override;

    // IListCtrlEvents
    void OnCustomDraw(int row, LPARAM data, CListRowColors& colors) override;
    void OnColumnClick(int column) override;
    void OnDoubleClick(int row) override;
    void OnRightButtonDown(POINT screen) override;
    void OnRightClick(int row) override;
    BOOL OnKeyDown(int key, BOOL shift) override;
    void OnBeginDrag(int row, BOOL rightButton) override;
    void OnItemChanged(int row) override;

    BOOL m_bReadOnly = FALSE;
    DWORD m_dwLeftDragEffects = 0;
    DWORD m_dwRightDragEffects = 0;
    BOOL m_bDragging = FALSE;
    int m_nSortColumn = -1;
    BOOL m_bDescending = FALSE;
    int m_nLastRClickItem = -1;
    POINT m_ptLastRClick;
    UINT m_uPrivateFormat = 0;

  private:
    BOOL IsConnected() const;
    void ShowFileActivities(LONG filter);
    // The properties sheet of the current item.
    void ShowProperties();

    std::unordered_map<LPARAM, std::shared_ptr<CProcessImage>> m_records;
    QImage m_ascending;
    QImage m_descending;
};

// The block of lines for the clipboard and drags: each line with its CR and LF made blanks,
// followed by CR LF, and one NUL at the end.
std::vector<BYTE> BuildClipboardText(const std::vector<std::string>& lines);
// Removes the separators that directly follow another separator.
void RemoveDoubleSeparators(std::vector<CPaneMenuItem>& items);
