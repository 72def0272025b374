// The overview of the process lists: four fixed rows, each opening the pane of its list
// through the host tree.
#pragma once

#include "console/panes/PaneListView.h"

class CFrmProc : public CPaneListView
{
  public:
    using CPaneListView::CPaneListView;

    // WM_SET_LIST_STYLE: small images for every style but large icons (0).
    LRESULT WindowProc(CWindowMessage& msg) override;

  protected:
    void OnCreate() override;
    void OnDoubleClick(int row) override;
    BOOL OnKeyDown(int key, BOOL shift) override;

  private:
    // The tree's node of the row's kind and label.
    void Open(int row);
};
