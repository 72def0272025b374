// The setup wizard of a host that is not yet configured: it scans the host for the programs
// it must allow, lets the administrator choose on five list pages, asks for the
// administrator's password and the shield mode, and applies it all on Finish.
#pragma once

#include "console/panes/setup/SetupApply.h"
#include "console/panes/setup/SetupPages.h"
#include "console/panes/wizards/WizPropSheet.h"

#include <array>

class CSetupWizardSheet : public CWizPropSheet
{
  public:
    CSetupWizardSheet(CQuillorvaneDoc& doc, HWND parent);

    // After a Finish: the choices made into the host's configuration. TRUE when all of it
    // was applied; FALSE after the failure was shown.
    BOOL ApplySetup(HWND hwnd);
    // The registration run alone; TRUE when every candidate was taken.
    BOOL RegisterSelected(HWND hwnd);

    // The scans run once the wizard is up (the start-up timer); tests wait for this.
    BOOL IsScanned() const { return m_bScanned; }

    CSetupChoices& Choices() { return m_choices; }
    CSetupPage* GetSetupPage(int index) const;

    CQuillorvaneDoc& m_doc;
    CSetupChoices m_choices;
    CWp1stSetup m_wp1stSetup;
    CWpSysProcs m_wpSysProcs;
    CWpStartupProcs m_wpStartupProcs;
    CWpCurrentScrnSave m_wpScrnSave;
    CWpMiscProcs m_wpMiscProcs;
    CWpCurrentProcs m_wpCurrentProcs;
    CWpAdmin m_wpAdmin;
    CWpFinish m_wpFinish;

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    LRESULT WindowProc(CWindowMessage& msg) override;

  private:
    void Scan();
    void ShowHelp();
    // The administrator's and the shield page's values into the choices.
    void TakePageValues();

    std::array<CSetupPage*, 8> m_pages;
    BOOL m_bScanned = FALSE;
};
