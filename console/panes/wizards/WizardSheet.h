// What both wizard sheets are: a modal dialog whose Back, Next, Finish and Cancel commands,
// Enter key and destruction go to the wizard's state machine.
#pragma once

#include "console/panes/wizards/WizardController.h"
#include "console/panes/wizards/WizardIds.h"
#include "console/panes/wizards/WizardWindows.h"

class CWizardSheet : public CDialog
{
  public:
    // The buttons' commands: 0 when the wizard moved, -1 when it stayed; Finish TRUE when
    // the wizard ended. A derived sheet may take the ids and call these.
    virtual LRESULT OnBack() { return m_controller.Back(); }
    virtual LRESULT OnNext() { return m_controller.Next(); }
    virtual BOOL OnFinish() { return m_controller.Finish(); }

  protected:
    CWizardSheet(UINT templateId, HWND parent, CWizardWindows::PAGE_AREA area,
                 EWizardButtonRule rule);

    // The Enter key.
    void OnOK() override { m_controller.Enter(); }
    // The Cancel button, Esc and closing the window.
    void OnCancel() override { m_controller.Cancel(); }
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    void OnDestroy() override { m_controller.DestroyPages(); }

    CWizardWindows m_windows;
    CWizardController m_controller;
};
