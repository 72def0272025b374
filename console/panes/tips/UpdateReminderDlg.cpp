/*
 * Turns a reminder interval in days into a check box and a list choice, and back again when one of
 * the two buttons ends the dialog. OnInitDialog fills the controls from m_interval, and SaveData
 * writes m_interval from them. An interval of 0 stands for a cleared check box, so the list choice
 * counts only while the box is checked.
 */
#include "console/panes/tips/UpdateReminderDlg.h"

#include "console/panes/tips/TipPictures.h"
#include "platform/ui/Dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <iterator>

namespace
{
constexpr const char* REMINDER_TEXT =
    "There may be a newer version of Quillorvane ready for download at the Mervantel web "
    "site.\n\nDo you want to check if you have the latest version?";

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_UPDATE_REMINDER))
        return;
    CDialogTemplate t;
    t.caption = "Update Reminder";
    t.width = 400;
    t.height = 196;
    CControlTemplate remind(IDC_REMIND, EControlKind::Custom, "Remind me again, in", 72, 110, 150,
                            24);
    remind.className = "Button";
    remind.create = [](QWidget* parent) -> QWidget*
    { return new QCheckBox("Remind me again, in", parent); };
    CControlTemplate interval(IDC_REMIND_INTERVAL, EControlKind::Custom, "", 226, 110, 112, 26);
    interval.className = "ComboBox";
    interval.create = [](QWidget* parent) -> QWidget* { return new QComboBox(parent); };
    t.controls = {{IDC_REMINDER_PICTURE, EControlKind::Static, "", 12, 12, 48, 48},
                  {IDC_REMINDER_TEXT, EControlKind::Static, REMINDER_TEXT, 72, 12, 316, 88},
                  remind,
                  interval,
                  {IDC_CHECK_NOW, EControlKind::DefPushButton, "C&heck Now!", 196, 154, 94, 28},
                  {IDC_REMINDER_CLOSE, EControlKind::PushButton, "&Close", 298, 154, 90, 28}};
    RegisterDialogTemplate(IDD_UPDATE_REMINDER, t);
}

} // namespace

// 7 days gives entry 4 and 14 days gives entry 5. A value not in the table, such as 5 or 0, also
// gives entry 5, so "2 weeks" is already selected when a user who had no reminder checks the box.
int IntervalEntry(int days)
{
    for (size_t i = 0; i < std::size(REMINDER_INTERVALS); ++i)
        if (REMINDER_INTERVALS[i].days == days)
            return static_cast<int>(i);
    return DEFAULT_INTERVAL_ENTRY;
}

CUpdateReminderDlg::CUpdateReminderDlg(HWND parent)
    : CConsoleDialog(IDD_UPDATE_REMINDER, RegisterTemplate, parent)
{
}

BOOL CUpdateReminderDlg::OnCommand(WORD id)
{
    switch (id)
    {
    case IDC_CHECK_NOW:
        // Both buttons save before End, so the caller reads the new interval whether or not the
        // user wants to check now.
        SaveData();
        End(IDOK);
        return TRUE;
    case IDC_REMINDER_CLOSE:
        SaveData();
        End(IDCANCEL);
        return TRUE;
    case IDCANCEL: // Escape and the close box: the interval stays as the caller set it
        End(IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

void CUpdateReminderDlg::OnInitDialog()
{
    m_remind = m_interval != 0;
    if (auto* text = Control<QLabel>(IDC_REMINDER_TEXT))
    {
        // A static text's lines start at its top and wrap at its width.
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setWordWrap(true);
    }
    if (auto* picture = Control<QLabel>(IDC_REMINDER_PICTURE))
        picture->setPixmap(
            PictureOnBackground(ReminderBitmap(), picture->palette().color(QPalette::Button)));
    if (auto* remind = Control<QCheckBox>(IDC_REMIND))
        remind->setChecked(m_remind != 0);
    if (auto* list = Control<QComboBox>(IDC_REMIND_INTERVAL))
    {
        // Removes entries already there, since list positions must equal the positions in
        // REMINDER_INTERVALS: SaveData uses the index directly.
        list->clear();
        for (const CReminderInterval& entry : REMINDER_INTERVALS)
            list->addItem(entry.label);
        // An interval missing from the table is shown as "2 weeks", and either button then saves
        // it as 14 if the box is checked.
        list->setCurrentIndex(IntervalEntry(m_interval));
    }
}

void CUpdateReminderDlg::SaveData()
{
    auto* remind = Control<QCheckBox>(IDC_REMIND);
    auto* list = Control<QComboBox>(IDC_REMIND_INTERVAL);
    // A missing check box counts as cleared and so leads to interval 0.
    m_remind = remind && remind->isChecked();
    const int entry = list ? list->currentIndex() : -1;
    if (!m_remind)
        m_interval = 0;
    else if (entry >= 0 && entry < static_cast<int>(std::size(REMINDER_INTERVALS)))
        m_interval = REMINDER_INTERVALS[entry].days;
}
