// The script-filter form: whether the host looks for script files in the command lines of
// new processes, and the file name patterns it looks for. Every change goes to the host at
// once; a change the host refuses is shown and the form returns to the host's list.
#pragma once

#include "common/model/ScriptPattern.h"
#include "console/panes/PaneFormView.h"
#include "console/panes/settings/SettingsIds.h"

#include <memory>
#include <vector>

class CFrmSettingsScriptPat : public CPaneFormView, private IListCtrlEvents
{
  public:
    explicit CFrmSettingsScriptPat(CQuillorvaneDoc& doc);
    ~CFrmSettingsScriptPat() override;

    UINT GetTemplateId() const override { return IDD_FRM_SCRIPT_PATTERNS; }
    CListCtrl& GetListCtrl() { return m_list; }
    // The record of a row (the row owns it).
    const CScriptPattern* GetPattern(int row) const;

    // Sends the rows and the check box to the host; FALSE (after the message, with the rows
    // back as the host has them) when it refused.
    BOOL SavePatterns();
    void AddPattern();
    void EditPattern();
    void RemovePatterns();

  protected:
    CDialogTemplate BuildTemplate() override;
    void OnFormCreated() override;
    void OnFormSize(int width, int height) override;
    BOOL OnFormCommand(WORD id) override;

  private:
    void OnDoubleClick(int row) override;
    void LoadControls(BOOL tellCut);
    void EnableControls();
    int AppendRow(std::unique_ptr<CScriptPattern> pattern);
    // Whether the user may change the list: a row selected, else the message.
    BOOL HasSelection() const;

    CListCtrl m_list;
    // One record per row, in row order.
    std::vector<std::unique_ptr<CScriptPattern>> m_records;
    BOOL m_bInitialised = FALSE;
};
