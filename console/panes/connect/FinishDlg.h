// The shield-mode choice on the setup wizard's last page: a child dialog without caption
// that the page places and shows, and whose choice the page reads.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

constexpr UINT IDD_FINISH = 183;
constexpr int IDC_FINISH_OFF = 1106;
constexpr int IDC_FINISH_ON = 1107;
constexpr int IDC_FINISH_GROUP = 1909;
constexpr int IDC_FINISH_TEXT = 1910;

// The choices, in the order of the radio buttons.
constexpr int FINISH_SHIELD_OFF = 0;
constexpr int FINISH_SHIELD_ON = 1;

// Registers dialog 183 when it is not yet there: every dialog that shows the choice shows
// this one template.
void RegisterFinishTemplate();
// The radio group's exchange of the choice with the buttons of the dialog window: save TRUE
// reads the buttons (-1 when neither is checked), FALSE checks the button of the choice
// (neither for a choice outside the group). FALSE when the window has no such buttons.
BOOL ExchangeShieldChoice(HWND dialog, int& choice, BOOL save);

class CFinishDlg : public CConsoleDialog
{
  public:
    // parent: the window the dialog is embedded in.
    explicit CFinishDlg(HWND parent);

    int m_nChoice = FINISH_SHIELD_ON;

    // The choice between the field and the radio buttons: save TRUE reads the buttons.
    // FALSE when the dialog has no window.
    BOOL UpdateData(BOOL save);

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;
};
