// The suspended processes of the host: copies of the document's suspended list that the
// pane owns, one row per held process, updated live by the host's process events.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcSuspended : public CFrmProcCommon
{
  public:
    explicit CFrmProcSuspended(CQuillorvaneDoc& doc);

    // Resume All besides what the base serves.
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    void ReloadFromHost() override;
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;
};
