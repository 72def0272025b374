// The setup's candidates as the batch dialog works through them: the examining pass asks
// the host whether each file exists, the registration run registers each in its rule, one
// object per tick, so that the administrator can stop the batch between two objects.
#pragma once

#include "console/panes/configcheck/UpdateSysConfigDlg.h"
#include "console/panes/setup/SetupItem.h"
#include "platform/ui/Window.h"

class CSetupRegistration;

class CSetupCandidates : public IUpdateCandidates
{
  public:
    // The registration, when given, is what Register runs.
    CSetupCandidates(std::vector<CSetupItem*> items, CSetupRegistration* registration = nullptr)
        : m_items(std::move(items)), m_pRegistration(registration)
    {
    }

    size_t GetCount() const override { return m_items.size(); }
    std::string GetPath(size_t index) const override { return m_items[index]->GetFullPath(); }
    void SetExists(size_t index, BOOL exists) override { m_items[index]->m_bExists = exists; }
    BOOL Register(size_t index, CUpdateSysConfigDlg& dialog) override;

  private:
    std::vector<CSetupItem*> m_items;
    CSetupRegistration* m_pRegistration;
};

// Runs the batch dialog over the candidates in the mode with the text; TRUE when it went
// through every one (IDOK).
BOOL RunCandidateBatch(CQuillorvaneDoc& doc, HWND owner, int mode, const char* text,
                       CSetupCandidates& candidates);
