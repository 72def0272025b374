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

#include <initializer_list>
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

// A column of a list pane: its header, width, format and the comparison it sorts by (none:
// a click moves the arrow only).
struct CPaneColumn
{
    const char* header;
    int width;
    int format;
    PFNLVCOMPARE compare = nullptr;
};

// What tells the list panes apart, as data: the columns (empty: the pane sets its own),
// whether the header sorts, the drag effects, the default sort, the Properties list id,
// the document's list the rows copy (none: the pane fills itself), the message that builds
// the rows anew, and the hold command (suspend or resume) of a pane that also terminates.
struct CProcPaneSpec
{
    std::vector<CPaneColumn> columns = {};
    BOOL headerClickable = TRUE;
    DWORD leftDrag = 0;
    DWORD rightDrag = 0;
    int sortColumn = -1;
    LONG listId = 0;
    void (CQuillorvaneDoc::*copyList)(std::vector<std::unique_ptr<CProcess>>&) = nullptr;
    UINT reloadMessage = 0;
    UINT holdCommand = 0;
};

class CFrmProcCommon : public CPaneListView
{
  public:
    CFrmProcCommon(CQuillorvaneDoc& doc, CProcPaneSpec spec);
    ~CFrmProcCommon() override;

    // Called by a drop target after it accepted a drop this pane started (1 copy, 2 move).
    virtual void OnDragFinished(DWORD dropEffect) { (void)dropEffect; }
    // Marks the sort column's header; a pane of copies then fills (when empty) and sorts,
    // the others fill themselves after this.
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
    // The rule chosen in the insert-into prompt gets the selected records' program files;
    // TRUE when they were inserted.
    BOOL InsertSelectedIntoRule();
    // Asks, then has the host store the current checksum of each selected record's file
    // and judge its processes again; the files it could not update are listed.
    void UpdateSelectedChecksums();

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
    // The pane kind's list id (Properties): current 40, suspended 20, program files 30,
    // recorded 10, log 50.
    LONG GetListId() const { return m_spec.listId; }
    // The comparison of a column, nullptr for none (by default the column's own).
    virtual PFNLVCOMPARE GetComparator(int column) const;
    // Refresh: what the pane asks of the host before its rows are built anew.
    virtual void ReloadFromHost() = 0;
    // After the selected files went into a rule: what the pane does with the rows.
    virtual void OnInsertedIntoRule() {}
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
    // Sets the columns in order.
    void SetColumns(const std::vector<CPaneColumn>& columns);
    // The pane's own first columns, then "Parent", "Command Line" and "Path", which every
    // process pane ends with.
    static std::vector<CPaneColumn> WithProcessTail(std::vector<CPaneColumn> head);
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
    // Menu entries (id 0: a separator), each enabled as its command is now; the entry of
    // the default id is the default.
    std::vector<CPaneMenuItem>
    MenuItems(std::initializer_list<std::pair<UINT, const char*>> entries, UINT defaultId);
    // The "Process" submenu of menu 139: a pane with a hold command greys the other one, a
    // pane without drops the process commands and the separators left doubled.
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

    const CProcPaneSpec m_spec;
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
    // OnCommand's work once RunEnabledCommand let the command through.
    BOOL RunCommand(UINT id);
    BOOL IsConnected() const;
    void ShowFileActivities(LONG filter);
    // The properties sheet of the current item.
    void ShowProperties();

    std::vector<CPaneColumn> m_columns;
    std::unordered_map<LPARAM, std::shared_ptr<CProcessImage>> m_records;
    QImage m_ascending;
    QImage m_descending;
};

// The block of lines for the clipboard and drags: each line with its CR and LF made blanks,
// followed by CR LF, and one NUL at the end.
std::vector<BYTE> BuildClipboardText(const std::vector<std::string>& lines);
// Removes the separators that directly follow another separator.
void RemoveDoubleSeparators(std::vector<CPaneMenuItem>& items);
