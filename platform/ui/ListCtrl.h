// The list control: columns with headers, rows of cell texts that each carry an item datum
// and an image, a multiple selection with a selection mark, sorting by a comparison
// function, row colours asked for while painting, and a sort arrow in the header. It shows
// the rows in one of four styles (the LVS_TYPEMASK bits): report (columns), icons with their
// labels below, small icons with their labels beside, or a list in columns. The rows,
// columns, selection and style live in the control object, so that they outlast its widget:
// the widget is a thin view made with Create and gone with the window. GUI thread only.
#pragma once

#include "platform/ui/Window.h"

#include <QColor>
#include <QIcon>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

class QWidget;
class QTreeView;

// List styles: the LVS_TYPEMASK values and automatic arrangement of the icon styles.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_AUTOARRANGE = 0x0100;

// The size of the images a style shows: the normal ones (32) for icons, else the small (16).
constexpr int ListImageSize(DWORD style)
{
    return (style & LVS_TYPEMASK) == LVS_ICON ? 32 : 16;
}

// Column formats (alignment).
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;

// Keys a list passes to its owner.
constexpr int LVKEY_RETURN = 0x0D;
constexpr int LVKEY_APPS = 0x5D;
constexpr int LVKEY_F1 = 0x70;
constexpr int LVKEY_F10 = 0x79;
constexpr int LVKEY_DELETE = 0x2E;

// Which arrow a header item shows.
enum class EHeaderArrow
{
    None,
    Ascending,
    Descending,
};

// A row's colours while painting; invalid colours keep the default.
struct CListRowColors
{
    QColor text;
    QColor background;
};

// The comparison of two rows' item data, with the caller's parameter (negative, 0,
// positive).
using PFNLVCOMPARE = int (*)(LPARAM data1, LPARAM data2, LPARAM param);

// What the list tells its owner (the notifications of a list control).
class IListCtrlEvents
{
  public:
    virtual ~IListCtrlEvents() = default;
    // The colours of a row about to be painted.
    virtual void OnCustomDraw(int row, LPARAM data, CListRowColors& colors)
    {
        (void)row, (void)data, (void)colors;
    }
    virtual void OnColumnClick(int column) { (void)column; }
    virtual void OnDoubleClick(int row) { (void)row; }
    // A right-button press (screen point) before the list handles it.
    virtual void OnRightButtonDown(POINT screen) { (void)screen; }
    // The right-click that follows the press.
    virtual void OnRightClick(int row) { (void)row; }
    // TRUE when the owner used the key (shift tells whether Shift was held).
    virtual BOOL OnKeyDown(int key, BOOL shift)
    {
        (void)key, (void)shift;
        return FALSE;
    }
    // The pointer moved far enough with a button held on a row.
    virtual void OnBeginDrag(int row, BOOL rightButton) { (void)row, (void)rightButton; }
    // A row's selection changed.
    virtual void OnItemChanged(int row) { (void)row; }
};

class CListCtrl
{
  public:
    CListCtrl();
    ~CListCtrl();
    CListCtrl(const CListCtrl&) = delete;
    CListCtrl& operator=(const CListCtrl&) = delete;

    void SetEvents(IListCtrlEvents* events) { m_events = events; }

    // Makes the widget under parent (any widget made before is destroyed first); the rows
    // stay. The widget belongs to its parent.
    QWidget* Create(QWidget* parent);
    QWidget* GetWidget() const;
    // Deletes the widget (the rows stay).
    void DestroyWidget();

    // The style bits (LVS_*); a change shows at once, with the selection and mark kept.
    DWORD GetStyle() const { return m_style; }
    void SetStyle(DWORD style);
    void ModifyStyle(DWORD remove, DWORD add);

    // ---- Columns ---------------------------------------------------------------------
    int InsertColumn(int index, const std::string& header, int format, int width);
    BOOL DeleteColumn(int index);
    int GetColumnCount() const;
    std::string GetColumnText(int index) const;
    int GetColumnWidth(int index) const;
    int GetColumnFormat(int index) const;
    // Whether clicks on the header reach the owner.
    void SetHeaderClickable(BOOL clickable);
    BOOL IsHeaderClickable() const { return m_headerClickable; }
    void SetHeaderArrow(int column, EHeaderArrow arrow);
    EHeaderArrow GetHeaderArrow(int column) const;
    // The two arrow bitmaps the header shows.
    void SetArrowImages(const QImage& ascending, const QImage& descending);
    void SetGridLines(BOOL on);

    // ---- Rows ------------------------------------------------------------------------
    int GetItemCount() const;
    // The new row's index (index beyond the end appends), -1 for a bad index.
    int InsertItem(int index, const std::string& text, LPARAM data = 0);
    BOOL SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    BOOL SetItemData(int row, LPARAM data);
    LPARAM GetItemData(int row) const;
    BOOL DeleteItem(int row);
    void DeleteAllItems();
    // The image a row shows before its first cell (a null icon: none).
    BOOL SetItemImage(int row, const QIcon& image);
    // The size images are shown at (16 small, 32 normal).
    void SetImageSize(int pixels);
    int GetImageSize() const { return m_imageSize; }
    // The row whose datum it is, -1 when none.
    int FindItemData(LPARAM data) const;

    // ---- Selection -------------------------------------------------------------------
    BOOL SetItemSelected(int row, BOOL selected);
    BOOL IsItemSelected(int row) const;
    int GetSelectedCount() const;
    // The selected rows in row order.
    std::vector<int> GetSelectedItems() const;
    void SelectAll();
    void ClearSelection();
    int GetSelectionMark() const;
    void SetSelectionMark(int row);

    // ---- Sorting, painting, hit tests ------------------------------------------------
    // Orders the rows by the comparison (a stable sort); selection and mark follow their rows.
    BOOL SortItems(PFNLVCOMPARE compare, LPARAM param);
    // The colours the owner gives a row (what painting uses).
    CListRowColors GetRowColors(int row) const;
    // The row at a point of the widget's viewport, -1 when none.
    int HitTest(POINT client) const;
    // A row's rectangle in the viewport; FALSE without a widget or for a bad row.
    BOOL GetItemRect(int row, RECT* rect) const;
    // Scrolls the row into view (LVM_ENSUREVISIBLE); FALSE without a widget or for a bad row.
    BOOL EnsureVisible(int row);
    // A point of the viewport in screen coordinates.
    POINT ClientToScreen(POINT client) const;
    POINT ScreenToClient(POINT screen) const;

    class CModel;
    class CView;
    class CIconView;
    template <class TBase> class CItemView;

  private:
    friend class CView;
    friend class CIconView;
    template <class TBase> friend class CItemView;
    void DetachWidget();
    IListCtrlEvents* m_events = nullptr;
    std::unique_ptr<CModel> m_model;
    CView* m_view = nullptr;
    BOOL m_headerClickable = TRUE;
    BOOL m_gridLines = FALSE;
    int m_imageSize = 16;
    DWORD m_style = LVS_REPORT;
};
