// The windows a wizard's logic works on: the pages' windows on the sheet and the sheet's
// buttons (by command id). The sheets implement it on their dialogs (CWizardWindows);
// the logic itself never touches a widget.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CWizardPage;

class IWizardView
{
  public:
    virtual ~IWizardView() = default;

    // Makes the page's window on the sheet, hidden; FALSE when it cannot be made.
    virtual BOOL CreatePageWindow(CWizardPage& page) = 0;
    virtual void DestroyPageWindow(CWizardPage& page) = 0;
    // Puts the page into the sheet's page area, enabled and shown, drawn at once.
    virtual void ShowPageWindow(CWizardPage& page) = 0;
    virtual void HidePageWindow(CWizardPage& page) = 0;
    virtual void SetCaption(const std::string& text) = 0;

    virtual bool HasButton(int id) const = 0;
    virtual bool IsButtonEnabled(int id) const = 0;
    virtual void EnableButton(int id, bool enable) = 0;
    virtual bool IsButtonShown(int id) const = 0;
    virtual void ShowButton(int id, bool show) = 0;
    // The button carries the default push button style.
    virtual bool IsDefaultButton(int id) const = 0;
    virtual bool HasFocus(int id) const = 0;
    // Gives the button the focus (a disabled or hidden one cannot take it).
    virtual void SetFocus(int id) = 0;
    // The two buttons lie on one another (Finish in the place of Next).
    virtual bool SharePlace(int id, int other) const = 0;
    // Posts the button's command to the sheet, as its click would.
    virtual void PostCommand(int id) = 0;

    // UpdateData(TRUE) on the sheet itself.
    virtual BOOL SaveSheetData() = 0;
    // Ends the sheet's modal loop.
    virtual void EndWizard(LRESULT result) = 0;
};
