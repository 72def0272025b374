// The windows of a wizard sheet as its state machine uses them: pages made as child
// dialogs of the sheet and laid over its page area, and the sheet's buttons by id.
#pragma once

#include "console/panes/wizards/WizardView.h"
#include "platform/ui/DialogObject.h"

#include <functional>

class CWizardWindows : public IWizardView
{
  public:
    // The page area in the sheet's client coordinates; FALSE leaves a page where it is.
    using PAGE_AREA = std::function<BOOL(RECT* area)>;

    CWizardWindows(CDialog& sheet, PAGE_AREA area);

    BOOL CreatePageWindow(CWizardPage& page) override;
    void DestroyPageWindow(CWizardPage& page) override;
    void ShowPageWindow(CWizardPage& page) override;
    void HidePageWindow(CWizardPage& page) override;
    void SetCaption(const std::string& text) override;

    bool HasButton(int id) const override;
    bool IsButtonEnabled(int id) const override;
    void EnableButton(int id, bool enable) override;
    bool IsButtonShown(int id) const override;
    void ShowButton(int id, bool show) override;
    bool IsDefaultButton(int id) const override;
    bool HasFocus(int id) const override;
    void SetFocus(int id) override;
    bool SharePlace(int id, int other) const override;
    void PostCommand(int id) override;

    BOOL SaveSheetData() override;
    void EndWizard(LRESULT result) override;

  private:
    HWND Button(int id) const;

    CDialog& m_sheet;
    PAGE_AREA m_area;
};
