// What every wizard page is to the wizard that shows it: its id and title, whether its
// window exists and is the one shown, and the operations the wizard asks of it.
#pragma once

#include "platform/ui/DialogObject.h"

#include <string>

class CWizardPage : public CDialog
{
  public:
    explicit CWizardPage(UINT templateId, HWND parent = 0);

    DWORD GetPageId() const { return m_dwPageId; }
    void SetPageId(DWORD id) { m_dwPageId = id; }
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    BOOL IsCreated() const { return m_bCreated; }
    BOOL IsActive() const { return m_bActive; }
    BOOL IsFirstActivation() const { return m_bFirstActivation; }
    // The sheet that made the page's window; nullptr until then.
    CDialog* GetSheetDialog() const { return m_pSheet; }

    // Right after the page's window was made; FALSE keeps the page from being shown.
    virtual BOOL OnCreatePage();
    // Right before the page's window goes.
    virtual void OnDestroyPage();
    // The page is left with validation: its data is saved; FALSE keeps the user on it.
    virtual BOOL OnKillActive();
    // The page has been shown: its data goes into its controls.
    virtual BOOL OnSetActive();
    // Before the wizard is cancelled; FALSE keeps it open.
    virtual BOOL OnQueryCancel();
    // Where Back and Next go: WIZARD_NEIGHBOUR, WIZARD_STAY or a page id.
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    // Asked of every created page before the wizard finishes; FALSE keeps it open.
    virtual BOOL OnWizardFinish();

  protected:
    std::string m_strTitle;

  private:
    friend class CWizardController;
    friend class CWizardWindows;

    CDialog* m_pSheet = nullptr;
    BOOL m_bCreated = FALSE;
    BOOL m_bActive = FALSE;
    DWORD m_dwPageId = 0;
    BOOL m_bFirstActivation = TRUE;
};
