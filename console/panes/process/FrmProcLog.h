// The host's process log, oldest first and never sorted: rows share the document's own log
// records (so a record the document drops lives on while its row shows it), at most 1024.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcLog : public CFrmProcCommon
{
  public:
    explicit CFrmProcLog(CQuillorvaneDoc& doc);

    void FillAndSort() override;
    std::vector<CPaneMenuItem> GetContextMenuItems(int row) override;
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    LONG GetListId() const override { return 50; }
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;
    void OnCreate() override;
};
