// A property sheet in wizard mode: the pages, each made when first shown, in a page area
// as large as the largest page, with Back and Next side by side, Finish in Next's place
// and Cancel at the right. The pages set the buttons (SetWizardButtons) when activated.
// The run ends with ID_WIZFINISH or IDCANCEL.
#pragma once

#include "console/panes/wizards/PropertyPageEx.h"
#include "console/panes/wizards/WizardSheet.h"

#include <string>

class CPropertySheetEx : public CWizardSheet
{
  public:
    // The bitmaps are resource ids (0: none).
    explicit CPropertySheetEx(std::string caption, HWND parent = 0, UINT selectPage = 0,
                              UINT watermarkBitmap = 0, UINT headerBitmap = 0);

    // Appends the page (the caller owns it); its id is its template id.
    void AddPage(CPropertyPageEx* page);
    int GetPageCount() const { return m_controller.GetPageCount(); }
    CPropertyPageEx* GetPage(int index) const;
    CPropertyPageEx* GetActivePage() const;
    int GetActiveIndex() const { return m_controller.GetPageIndex(m_controller.GetActivePage()); }

    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    // PSWIZB_* of the page being activated.
    void SetWizardButtons(DWORD flags) { m_controller.SetWizardButtons(flags); }

    // Only the wizard mode is built: without PSH_WIZARD the sheet is not shown (-1).
    LRESULT DoModal() override;

    struct CSheetHeader
    {
        DWORD dwFlags = 0; // PSH_*
        std::string caption;
        UINT nStartPage = 0;
        UINT watermarkBitmap = 0;
        UINT headerBitmap = 0;
    };
    CSheetHeader m_psh;

  protected:
    BOOL OnInitDialog() override;

  private:
    CDialogTemplate MakeTemplate();

    RECT m_pageArea;
};
