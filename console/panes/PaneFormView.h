// The base of the form panes: a pane whose window holds the controls of a form, and whose
// values move between the controls and the host when its data is exchanged (the frame does
// so before the tree leaves the pane).
#pragma once

#include "console/panes/PaneView.h"

class CPaneFormView : public CPaneView
{
  public:
    CPaneFormView(CQuillorvaneDoc& doc, UINT formId) : CPaneView(doc), m_nFormId(formId) {}

    UINT GetFormId() const { return m_nFormId; }
    // Controls to the host (TRUE, with validation) or the host's values back into the
    // controls; FALSE when the exchange failed, which keeps the user on the pane.
    BOOL UpdateData(BOOL saveAndValidate = TRUE) { return DoDataExchange(saveAndValidate); }

  protected:
    virtual BOOL DoDataExchange(BOOL saveAndValidate)
    {
        (void)saveAndValidate;
        return TRUE;
    }
    const char* GetWindowClass() const override { return "QVFormView"; }

  private:
    UINT m_nFormId;
};
