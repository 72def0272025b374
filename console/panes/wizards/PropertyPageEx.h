// A page of a property sheet's wizard: a child dialog of its own template, sized to the
// sheet's page area.
#pragma once

#include "console/panes/wizards/WizardPage.h"

class CPropertySheetEx;

class CPropertyPageEx : public CWizardPage
{
  public:
    explicit CPropertyPageEx(UINT templateId);

    // The sheet that shows the page, nullptr until its window exists.
    CPropertySheetEx* GetSheet() const;

    struct CPageHeader
    {
        DWORD dwFlags = 0; // PSP_*
    };
    CPageHeader m_psp;
};
