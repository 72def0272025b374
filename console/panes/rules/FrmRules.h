// The host's rules as a list, the newest first, and the trusted signers last; opening an
// entry selects its node in the host tree. The Quarantine has a node of its own there and
// is not listed.
#pragma once

#include "console/panes/PaneListView.h"

class CFrmRules : public CPaneListView
{
  public:
    using CPaneListView::CPaneListView;

    // WM_SET_LIST_STYLE: the 16-pixel images for a non-zero style, else the 32-pixel ones.
    LRESULT WindowProc(CWindowMessage& msg) override;

  protected:
    void OnCreate() override;
    void OnDoubleClick(int row) override;
    BOOL OnKeyDown(int key, BOOL shift) override;

  private:
    void Open(int row);
};
