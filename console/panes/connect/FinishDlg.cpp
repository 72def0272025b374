/*
 * Builds the shield-mode page and moves its choice between an int and two radio buttons. The
 * dialog shows m_nChoice when it opens, but clicks do not write back: the owner calls
 * UpdateData(TRUE) before reading the field, and UpdateData(FALSE) after changing it on an open
 * dialog.
 */
#include "console/panes/connect/FinishDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/Dialog.h"

#include <QLabel>
#include <QRadioButton>

namespace
{
// As large as the frame of the wizard page it is shown in.
constexpr int FINISH_WIDTH = 484;
constexpr int FINISH_HEIGHT = 210;

constexpr const char* EXPLANATION =
    "Select 'Off' if you only want Quillorvane to monitor process activity, without blocking "
    "any process.\n\nSelect 'On' if you want Quillorvane to start blocking processes not "
    "specifically allowed by the current configuration.";
} // namespace

void RegisterFinishTemplate()
{
    if (HasDialogTemplate(IDD_FINISH))
        return;
    // The group is inset by 12 on both sides: 484 - 24 gives a width of 460, ending at 472. The
    // text, 424 wide from 28, ends at 452, inside that frame.
    CDialogTemplate t;
    t.width = FINISH_WIDTH;
    t.height = FINISH_HEIGHT;
    t.child = true;
    t.captionBar = false;
    // The group's frame first, so that the buttons lie on it.
    t.controls = {GroupControl(IDC_FINISH_GROUP, "Shield Mode", 12, 8, FINISH_WIDTH - 24, 190),
                  RadioControl(IDC_FINISH_OFF, "Off", 28, 34, 80),
                  RadioControl(IDC_FINISH_ON, "On", 120, 34, 80),
                  CustomControl(IDC_FINISH_TEXT, "Static", 28, 68, FINISH_WIDTH - 60, 110,
                                [](QWidget* parent) -> QWidget*
                                {
                                    auto* label = new QLabel(EXPLANATION, parent);
                                    label->setWordWrap(true);
                                    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                                    return label;
                                })};
    RegisterDialogTemplate(IDD_FINISH, t);
}

BOOL ExchangeShieldChoice(HWND dialog, int& choice, BOOL save)
{
    // A missing window or a control of another type gives a null pointer here, and choice is then
    // left untouched.
    auto* off = qobject_cast<QRadioButton*>(GetWindowWidget(GetDlgItem(dialog, IDC_FINISH_OFF)));
    auto* on = qobject_cast<QRadioButton*>(GetWindowWidget(GetDlgItem(dialog, IDC_FINISH_ON)));
    if (!off || !on)
        return FALSE;
    if (save)
    {
        choice = off->isChecked() ? FINISH_SHIELD_OFF : on->isChecked() ? FINISH_SHIELD_ON : -1;
        return TRUE;
    }
    // A choice outside the group leaves both buttons off, as a radio exchange does.
    off->setAutoExclusive(false);
    on->setAutoExclusive(false);
    // Qt does not let the checked button of an exclusive group be unchecked, so a choice of -1
    // could not clear both while exclusivity is on.
    off->setChecked(choice == FINISH_SHIELD_OFF);
    on->setChecked(choice == FINISH_SHIELD_ON);
    // Restored so that a click on one button again clears the other.
    off->setAutoExclusive(true);
    on->setAutoExclusive(true);
    return TRUE;
}

CFinishDlg::CFinishDlg(HWND parent) : CConsoleDialog(IDD_FINISH, RegisterFinishTemplate, parent) {}

void CFinishDlg::OnInitDialog()
{
    UpdateData(FALSE);
}

BOOL CFinishDlg::UpdateData(BOOL save)
{
    return ExchangeShieldChoice(m_hwnd, m_nChoice, save);
}

// Reports every command as unhandled, IDOK and IDCANCEL included, so nothing here ends the
// embedded dialog.
BOOL CFinishDlg::OnCommand(WORD id)
{
    (void)id;
    return FALSE;
}
