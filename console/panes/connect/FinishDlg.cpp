#include "console/panes/connect/FinishDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/Dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

namespace
{
constexpr const char* EXPLANATION =
    "Select 'Off' if you only want Quillorvane to monitor process activity, without blocking "
    "any process.\n\nSelect 'On' if you want Quillorvane to start blocking processes not "
    "specifically allowed by the current configuration.";

CControlTemplate RadioControl(int id, const char* text, int x, int y, int width)
{
    CControlTemplate radio =
        CustomControl(id, "Button", x, y, width, 24,
                      [label = std::string(text)](QWidget* parent) -> QWidget*
                      { return new QRadioButton(QString::fromStdString(label), parent); });
    radio.text = text;
    return radio;
}

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_FINISH))
        return;
    CDialogTemplate t;
    t.width = 400;
    t.height = 190;
    t.child = true;
    t.captionBar = false;
    // The group's frame first, so that the buttons lie on it.
    t.controls = {CustomControl(IDC_FINISH_GROUP, "Button", 0, 0, 400, 190,
                                [](QWidget* parent) -> QWidget*
                                { return new QGroupBox("Shield Mode", parent); }),
                  RadioControl(IDC_FINISH_OFF, "Off", 16, 26, 120),
                  RadioControl(IDC_FINISH_ON, "On", 16, 54, 120),
                  CustomControl(IDC_FINISH_TEXT, "Static", 16, 86, 368, 96,
                                [](QWidget* parent) -> QWidget*
                                {
                                    auto* label = new QLabel(EXPLANATION, parent);
                                    label->setWordWrap(true);
                                    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                                    return label;
                                })};
    RegisterDialogTemplate(IDD_FINISH, t);
}
} // namespace

CFinishDlg::CFinishDlg(HWND parent) : CConsoleDialog(IDD_FINISH, RegisterTemplate, parent) {}

void CFinishDlg::OnInitDialog()
{
    UpdateData(FALSE);
}

BOOL CFinishDlg::UpdateData(BOOL save)
{
    auto* off = Control<QRadioButton>(IDC_FINISH_OFF);
    auto* on = Control<QRadioButton>(IDC_FINISH_ON);
    if (!off || !on)
        return FALSE;
    if (save)
        m_nChoice = off->isChecked() ? FINISH_SHIELD_OFF : on->isChecked() ? FINISH_SHIELD_ON : -1;
    else
    {
        // A choice outside the group leaves both buttons off, as a radio exchange does.
        off->setAutoExclusive(false);
        on->setAutoExclusive(false);
        off->setChecked(m_nChoice == FINISH_SHIELD_OFF);
        on->setChecked(m_nChoice == FINISH_SHIELD_ON);
        off->setAutoExclusive(true);
        on->setAutoExclusive(true);
    }
    return TRUE;
}

BOOL CFinishDlg::OnCommand(WORD id)
{
    (void)id;
    return FALSE;
}
