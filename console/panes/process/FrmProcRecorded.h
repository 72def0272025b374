// The processes the host recorded while its shield mode is Record: copies the pane owns, one
// row per program and command line, at most 256.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

class CFrmProcRecorded : public CFrmProcCommon
{
  public:
    explicit CFrmProcRecorded(CQuillorvaneDoc& doc);

    void OnDragFinished(DWORD dropEffect) override;
    // Delete besides what the base serves.
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

    // Offers every selected record to the host's removal (whatever it answers), then drops
    // the selected rows.
    void RemoveSelectedRecorded();

  protected:
    void ReloadFromHost() override;
    void OnInsertedIntoRule() override { RemoveSelectedRecorded(); }
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnProcessNotify(std::shared_ptr<CProcess> process) override;

  private:
    // Delete: the rows the host removed go, the others stay.
    void DeleteSelected();
};
