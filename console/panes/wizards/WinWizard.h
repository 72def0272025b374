// The property sheet's wizard with Finish shown at all times beside Back and Next.
#pragma once

#include "console/panes/wizards/PropertySheetEx.h"

class CWinWizard : public CPropertySheetEx
{
  public:
    // A header bitmap makes it a Wizard97 sheet; the caller sets PSH_WIZARD before the run.
    CWinWizard(std::string caption, HWND parent = 0, UINT selectPage = 0, UINT watermarkBitmap = 0,
               UINT headerBitmap = 0);

  protected:
    BOOL OnInitDialog() override;

    BOOL m_bRearrangeButtons = TRUE;

  private:
    void RearrangeButtons();
};
