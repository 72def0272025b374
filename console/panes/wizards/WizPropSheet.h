// The console's own dialog wizard: an ordinary modal dialog with the Back, Next, Finish and
// Cancel buttons and a placeholder control; each page is a child dialog made the first time
// it is shown and laid over the placeholder. The run ends with the id of the button that
// ended it: ID_WIZFINISH or IDCANCEL.
#pragma once

#include "console/panes/wizards/WizPropPage.h"
#include "console/panes/wizards/WizardSheet.h"

class CWizPropSheet : public CWizardSheet
{
  public:
    // The template must hold the four buttons and the placeholder.
    explicit CWizPropSheet(UINT templateId, HWND parent = 0);

    // Appends the page (the derived sheet owns it) and gives it its id.
    void AddPage(CWizPropPage* page, DWORD pageId);
    // The control whose rectangle receives every page.
    void SetPagePlaceholder(int controlId) { m_nPlaceholder = controlId; }

    int GetPageCount() const { return m_controller.GetPageCount(); }
    CWizPropPage* GetPage(int index) const;
    int GetPageIndex(const CWizPropPage* page) const { return m_controller.GetPageIndex(page); }
    CWizPropPage* FindPage(DWORD pageId) const;
    CWizPropPage* GetFirstPage() const { return GetPage(0); }
    CWizPropPage* GetLastPage() const { return GetPage(GetPageCount() - 1); }
    CWizPropPage* GetActivePage() const;

    // TRUE when the page is now shown.
    BOOL ShowPage(CWizPropPage* page, BOOL validate);
    // The same; always TRUE.
    BOOL SetActivePage(CWizPropPage* page, BOOL validate);

    void EnableBack(BOOL enable) { m_controller.EnableButton(ID_WIZBACK, enable); }
    void EnableNext(BOOL enable) { m_controller.EnableButton(ID_WIZNEXT, enable); }
    void EnableFinish(BOOL enable) { m_controller.EnableButton(ID_WIZFINISH, enable); }

  protected:
    BOOL OnInitDialog() override;

  private:
    BOOL GetPageArea(RECT* area) const;

    int m_nPlaceholder = 0;
};
