// The base of the list panes: the pane's window is a list control in report view whose
// rows live in the pane object, and whose notifications reach the pane.
#pragma once

#include "console/panes/PaneView.h"
#include "platform/ui/ListCtrl.h"

#include <string>
#include <vector>

class CPaneListView : public CPaneView, protected IListCtrlEvents
{
  public:
    explicit CPaneListView(CQuillorvaneDoc& doc);
    ~CPaneListView() override;

    CListCtrl& GetListCtrl() { return m_list; }
    const CListCtrl& GetListCtrl() const { return m_list; }

  protected:
    QWidget* CreateWidget(QWidget* parent) override;
    const char* GetWindowClass() const override { return "SysListView32"; }

    CListCtrl m_list;
};

// One line per selected row: the cells of every header column joined by tabs.
std::vector<std::string> SelectedRowTexts(const CListCtrl& list);

// The pane of views that have nothing to show yet.
class CFrmEmpty : public CPaneListView
{
  public:
    using CPaneListView::CPaneListView;
};
