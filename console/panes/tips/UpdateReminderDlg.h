// The update reminder (dialog 194, "Update Reminder"): asks whether to check for a newer
// version now and lets the user choose when to be reminded again. The caller sets the
// interval, runs the dialog and reads the interval back: IDOK means "check now".
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <string>

constexpr UINT IDD_UPDATE_REMINDER = 194;
constexpr int IDC_REMIND = 1119;
constexpr int IDC_CHECK_NOW = 1165;
constexpr int IDC_REMIND_INTERVAL = 1166;
constexpr int IDC_REMINDER_CLOSE = 1167;
constexpr int IDC_REMINDER_TEXT = 1168;
constexpr int IDC_REMINDER_PICTURE = 1169;

struct CReminderInterval
{
    int days;
    const char* label;
};

// The choices of the drop-down list, in list order.
constexpr CReminderInterval REMINDER_INTERVALS[] = {
    {1, "1 day"},  {2, "2 days"},   {3, "3 days"},   {4, "4 days"},
    {7, "1 week"}, {14, "2 weeks"}, {30, "1 month"}, {60, "2 months"},
};
// The entry selected for an interval the list does not have: "2 weeks".
constexpr int DEFAULT_INTERVAL_ENTRY = 5;

// The list entry of an interval in days.
int IntervalEntry(int days);

class CUpdateReminderDlg : public CConsoleDialog
{
  public:
    explicit CUpdateReminderDlg(HWND parent);

    // Days between reminders; 0 never.
    void SetInterval(int days) { m_interval = days; }
    int GetInterval() const { return m_interval; }

    // DoModal: IDOK for "C&heck Now!", IDCANCEL for "&Close" and Escape.

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    void SaveData();

    int m_interval = 0;
    int m_remind = 0;
};
