// The update reminder: the interval shown for the one the caller sets (two weeks for one
// the list lacks, nothing ticked for 0) and what each way of leaving the dialog gives back.
#include "console/panes/tips/UpdateReminderDlg.h"
#include "platform/ui/Dialog.h"
#include "tests/console/ModalRun.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Entries count from 0 in the order of the drop-down list, so 7 days is entry 4 and 60 days is
// entry 7. A number between two listed ones is not rounded to its neighbour: 8 gives entry 5, not
// 4.
TEST(ReminderIntervals, EachIntervalHasItsEntryAndAnyOtherIsTwoWeeks)
{
    const struct
    {
        int days;
        int entry;
    } cases[] = {{1, 0},  {2, 1}, {3, 2}, {4, 3},  {7, 4},  {14, 5},  {30, 6},
                 {60, 7}, {5, 5}, {0, 5}, {-1, 5}, {61, 5}, {365, 5}, {8, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(IntervalEntry(c.days), c.entry) << c.days;
}

class UpdateReminderTest : public ::testing::Test
{
  protected:
    void SetUp() override { EnsureTestGuiThread(); }

    // Finds the control's window by its id, then its widget. The cast gives null when the widget
    // is of another class than T, so it also checks the kind of control.
    template <class T> static T* Control(HWND dialog, int id)
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(dialog, id)));
    }

    CTempMachine m_machine;
};

TEST_F(UpdateReminderTest, ShowsTheQuestionAndTheIntervalTheCallerSet)
{
    // The tick follows from the interval being other than 0, not from its being in the list: -3
    // still ticks the box. With 0 the list falls back to two weeks as well, so a user who ticks
    // the box starts from there.
    const struct
    {
        int interval;
        bool ticked;
        const char* selected;
    } cases[] = {{7, true, "1 week"},  {60, true, "2 months"}, {1, true, "1 day"},
                 {5, true, "2 weeks"}, {0, false, "2 weeks"},  {-3, true, "2 weeks"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.interval);
        CUpdateReminderDlg dialog(0);
        // Set before the window exists, so the controls have to take the value up while they are
        // created.
        dialog.SetInterval(c.interval);
        const HWND hwnd = dialog.Create();
        ASSERT_NE(hwnd, 0u);
        EXPECT_EQ(GetWindowText(hwnd), "Update Reminder");
        EXPECT_EQ(GetWindowText(GetDlgItem(hwnd, IDC_REMINDER_TEXT)),
                  "There may be a newer version of Quillorvane ready for download at the "
                  "Mervantel web site.\n\nDo you want to check if you have the latest version?");
        EXPECT_EQ(GetWindowText(GetDlgItem(hwnd, IDC_CHECK_NOW)), "C&heck Now!");
        EXPECT_EQ(GetWindowText(GetDlgItem(hwnd, IDC_REMINDER_CLOSE)), "&Close");
        auto* remind = Control<QCheckBox>(hwnd, IDC_REMIND);
        auto* list = Control<QComboBox>(hwnd, IDC_REMIND_INTERVAL);
        // Both pointers are used without further checks below, so a missing control has to end the
        // test here.
        ASSERT_TRUE(remind && list);
        EXPECT_EQ(remind->text().toStdString(), "Remind me again, in");
        EXPECT_EQ(remind->isChecked(), c.ticked);
        std::vector<std::string> labels;
        for (int i = 0; i < list->count(); ++i)
            labels.push_back(list->itemText(i).toStdString());
        // The order matters as much as the texts: the entry numbers in the first test and in the
        // select column below are positions in this list.
        EXPECT_EQ(labels, (std::vector<std::string>{"1 day", "2 days", "3 days", "4 days", "1 week",
                                                    "2 weeks", "1 month", "2 months"}));
        EXPECT_EQ(list->currentText().toStdString(), c.selected);
        EXPECT_FALSE(Control<QLabel>(hwnd, IDC_REMINDER_PICTURE)->pixmap().isNull());
        DestroyWindow(hwnd);
    }
}

TEST_F(UpdateReminderTest, EachButtonEndsWithItsResultAndItsInterval)
{
    enum EWay
    {
        CheckNow,
        Close,
        Escape,
        CloseBox
    };
    // Both buttons store the tick and the list's choice, even Close, which returns the same
    // IDCANCEL as Escape. The result alone therefore does not tell whether the interval changed.
    // For 5 days the list shows entry 5, so Check Now gives 14, while Escape leaves the 5 alone.
    const struct
    {
        const char* name;
        int interval;
        bool tick;
        int select; // -1: leave the list as it is
        EWay way;
        LRESULT result;
        int after;
    } cases[] = {
        {"check now keeps two weeks for 5 days", 5, true, -1, CheckNow, IDOK, 14},
        {"check now with another choice", 7, true, 7, CheckNow, IDOK, 60},
        {"close with another choice", 7, true, 0, Close, IDCANCEL, 1},
        {"close without the reminder", 7, false, -1, Close, IDCANCEL, 0},
        {"check now without the reminder", 30, false, 2, CheckNow, IDOK, 0},
        {"ticked again from never", 0, true, 2, CheckNow, IDOK, 3},
        {"escape keeps what the caller set", 7, false, 0, Escape, IDCANCEL, 7},
        {"escape keeps an interval the list lacks", 5, true, 1, Escape, IDCANCEL, 5},
        {"the close box keeps it too", 30, false, 3, CloseBox, IDCANCEL, 30},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUpdateReminderDlg dialog(0);
        dialog.SetInterval(c.interval);
        // DoModal returns only when the dialog has ended, so the user's part is handed over as a
        // function that gets the open window.
        const LRESULT result = RunModal(
            [&] { return dialog.DoModal(); }, [&] { return dialog.GetWindow(); },
            [&](HWND hwnd)
            {
                auto* remind = Control<QCheckBox>(hwnd, IDC_REMIND);
                // A click toggles the box, so it is made only when the state differs from the
                // wanted one. An interval of 0 opens unticked and needs the click to become
                // ticked.
                if (remind->isChecked() != c.tick)
                    QTest::mouseClick(remind, Qt::LeftButton);
                if (c.select >= 0)
                    Control<QComboBox>(hwnd, IDC_REMIND_INTERVAL)->setCurrentIndex(c.select);
                switch (c.way)
                {
                case CheckNow:
                    QTest::mouseClick(Control<QPushButton>(hwnd, IDC_CHECK_NOW), Qt::LeftButton);
                    break;
                case Close:
                    QTest::mouseClick(Control<QPushButton>(hwnd, IDC_REMINDER_CLOSE),
                                      Qt::LeftButton);
                    break;
                case Escape:
                    // The key goes to the dialog itself, not to a button.
                    QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Escape);
                    break;
                case CloseBox:
                    GetWindowWidget(hwnd)->close();
                    break;
                }
            });
        EXPECT_EQ(result, c.result);
        // Read after the dialog has ended, so the value must have reached the dialog object by
        // then.
        EXPECT_EQ(dialog.GetInterval(), c.after);
    }
}

TEST_F(UpdateReminderTest, EnterChecksNow)
{
    CUpdateReminderDlg dialog(0);
    dialog.SetInterval(2);
    const LRESULT result =
        RunModal([&] { return dialog.DoModal(); }, [&] { return dialog.GetWindow(); },
                 [&](HWND hwnd)
                 {
                     // Entry 4 is one week. Leaving with 7 instead of the 2 set above shows that
                     // Enter stores the choice as a click on Check Now does.
                     Control<QComboBox>(hwnd, IDC_REMIND_INTERVAL)->setCurrentIndex(4);
                     QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Return);
                 });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetInterval(), 7);
}
} // namespace
