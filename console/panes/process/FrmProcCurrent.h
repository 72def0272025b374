// The current processes of the host: copies of the document's current list that the pane
// owns, updated live by the host's process events; system processes get their names.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcCurrent : public CFrmProcCommon
{
  public:
    explicit CFrmProcCurrent(CQuillorvaneDoc& doc);

    std::vector<CPaneMenuItem> GetContextMenuItems(int row) override;

  protected:
    void ReloadFromHost() override;
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;
    int AppendProcess(std::shared_ptr<CProcess> process) override;
};
