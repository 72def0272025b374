// The suspended processes of the host: copies of the document's suspended list that the pane
// owns, updated live by the host's process events.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcSuspended : public CFrmProcCommon
{
  public:
    explicit CFrmProcSuspended(CQuillorvaneDoc& doc);

    void FillAndSort() override;
    std::vector<CPaneMenuItem> GetContextMenuItems(int row) override;
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;
    LRESULT WindowProc(CWindowMessage& msg) override;

  protected:
    LONG GetListId() const override { return 20; }
    PFNLVCOMPARE GetComparator(int column) const override;
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;
    void OnCreate() override;
};
