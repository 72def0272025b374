// A list box whose horizontal scroll range is always its widest line, so that a line wider
// than the box can be scrolled to. The widths are kept per line as lines come and go; with
// tab stops the lines are measured and drawn with them.
#pragma once

#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"

#include <string>
#include <vector>

// The list box styles: lines added in order without regard to case, tabs expanded to the
// list's tab stops.
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_USETABSTOPS = 0x0080;
// Added to every measured line: the room the list box leaves around a line's text.
constexpr int HORZ_LIST_LINE_MARGIN = 6;

// The template of such a list box (the list box kind of dialogs, scrolling sideways).
CControlTemplate HorzListBoxControl(int id, int x, int y, int width, int height, DWORD style = 0);

// Works on a list box made by HorzListBoxControl; its widths live with the control.
class CHorzListBox : public CListBox
{
  public:
    explicit CHorzListBox(HWND hwnd);
    bool IsValid() const;

    // LB_ADDSTRING (at its place in a sorted list, else at the end) and LB_INSERTSTRING
    // (index -1 appends): the new line's index, LB_ERR.
    int AddString(const std::string& text);
    int InsertString(int index, const std::string& text);
    // LB_DELETESTRING: the count left, LB_ERR for a bad index.
    int DeleteString(int index);
    void ResetContent();
    // LB_SETTABSTOPS with positions in dialog units; FALSE when the list box refused them.
    BOOL SetTabStops(const std::vector<int>& positions);

    // LB_GETHORIZONTALEXTENT: the scroll range last set, in pixels.
    int GetHorizontalExtent() const;
    // The measured width of every line, in line order.
    std::vector<int> GetItemWidths() const;
    // The tab stops in pixels (empty until set).
    std::vector<int> GetTabStops() const;

  private:
    class CHorzListWidget* m_widget;
};
