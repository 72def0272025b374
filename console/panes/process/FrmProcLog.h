// The host's process log, oldest first and never sorted: rows share the document's own log
// records (so a record the document drops lives on while its row shows it), at most 1024.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcLog : public CFrmProcCommon
{
  public:
    explicit CFrmProcLog(CQuillorvaneDoc& doc);

    // Every time: the rows anew from the document's log.
    void FillAndSort() override;

  protected:
    void ReloadFromHost() override;
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;
};
