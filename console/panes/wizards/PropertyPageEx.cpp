/*
 * Passes the template id to the base page and finds the owning sheet by type.
 */
#include "console/panes/wizards/PropertyPageEx.h"

#include "console/panes/wizards/PropertySheetEx.h"

CPropertyPageEx::CPropertyPageEx(UINT templateId) : CWizardPage(templateId) {}

CPropertySheetEx* CPropertyPageEx::GetSheet() const
{
    return dynamic_cast<CPropertySheetEx*>(GetSheetDialog());
}
