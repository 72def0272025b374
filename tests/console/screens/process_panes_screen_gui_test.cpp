// The process panes and a message dialog as a person sees them on a real display: the
// current pane with live processes of the service, the suspended pane with held processes
// and the colours of their rows, and a question with its "Don't show this message again"
// box. The pictures are left in the build's screenshots.
#include "../panes/PaneServiceFixture.h"
#include "ScreenPicture.h"
#include "XvfbDisplay.h"

#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcSuspended.h"
#include "console/shell/QVMessageDlg.h"
#include "platform/ui/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

namespace
{
class ProcessPanesScreenTest : public CPaneServiceFixture
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CPaneServiceFixture::SetUp();
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    }

    // A row's rectangle in the frame's window.
    QRect RowRect(const CFrmProcCommon& pane, int row) const
    {
        RECT r{};
        EXPECT_TRUE(pane.GetListCtrl().GetItemRect(row, &r));
        QWidget* viewport = qobject_cast<QTreeView*>(pane.GetWidget())->viewport();
        const QPoint origin = viewport->mapTo(m_frame->Window(), QPoint(0, 0));
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top).translated(origin);
    }
    // The letters of a row: pixels that are neither the row's background nor near it.
    static int Ink(const QImage& screen, const QRect& area, const QColor& ink)
    {
        return CountNear(screen, area, ink, 90);
    }
};

TEST_F(ProcessPanesScreenTest, TheCurrentPaneShowsTheLiveProcesses)
{
    CFrmProcCurrent current(*m_doc);
    m_frame->Show(current);
    m_frame->Window()->setWindowTitle("Quillorvane - Current processes");
    CChild& first = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(first));
    CChild& second = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(second));
    ASSERT_TRUE(
        Until([&] { return RowOf(current, first.pid) >= 0 && RowOf(current, second.pid) >= 0; }));

    auto* view = qobject_cast<QTreeView*>(current.GetWidget());
    // The header a person reads, in order, left to right.
    int left = -1;
    for (int c = 0; c < 7; ++c)
    {
        const int x = view->header()->sectionViewportPosition(c);
        EXPECT_GT(x, left) << c;
        left = x;
    }
    EXPECT_EQ("Allowed by", current.GetListCtrl().GetColumnText(3));
    const QColor ink = view->palette().color(QPalette::Active, QPalette::Text);
    const QColor base = view->palette().color(QPalette::Active, QPalette::Base);
    const int row = RowOf(current, first.pid);
    // The machine's own processes come first: the new ones are scrolled into view.
    ASSERT_TRUE(current.GetListCtrl().EnsureVisible(current.GetListCtrl().GetItemCount() - 1));
    const QRect place = RowRect(current, row);
    const QImage screen = WaitForScreen(m_frame->Window(), [&](const QImage& picture)
                                        { return Ink(picture, place, ink) > 60; });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("current_pane.png"))));
    // The row has letters of the text colour on the list's background.
    EXPECT_GT(Ink(screen, place, ink), 60);
    EXPECT_GT(CountColour(screen, place, base), place.width() * place.height() / 2);
    // Below the last row only the background.
    const QRect last = RowRect(current, current.GetListCtrl().GetItemCount() - 1);
    const QRect empty(last.left(), last.bottom() + 4, last.width(), 40);
    EXPECT_EQ(0, Ink(screen, empty, ink));
    EXPECT_EQ(std::to_string(first.pid), current.GetListCtrl().GetItemText(row, 1));
    EXPECT_EQ("allowed", current.GetListCtrl().GetItemText(row, 3));
}

TEST_F(ProcessPanesScreenTest, TheSuspendedPaneShowsHeldProcessesInTheirColours)
{
    CFrmProcSuspended suspended(*m_doc);
    m_frame->Show(suspended);
    m_frame->Window()->setWindowTitle("Quillorvane - Suspended processes");
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return RowOf(suspended, held.pid) >= 0; }));
    // A held program whose command lines are checked, as the host reports it.
    m_doc->OnProcessEvent(CProcessFields{.pid = 77777,
                                         .status = PROCESS_STATUS_BLOCKED,
                                         .path = "C:\\Program Files\\Tools\\tool.exe",
                                         .user = "MACHINE\\alice",
                                         .commandLine = "tool.exe --unknown",
                                         .blockedBy = "/CmdLine",
                                         .cmdLineMask = 1}
                              .Text()
                              .c_str());
    ASSERT_TRUE(Until([&] { return RowOf(suspended, 77777) >= 0; }));
    EXPECT_EQ("[Not registered]",
              suspended.GetListCtrl().GetItemText(RowOf(suspended, held.pid), 3));
    EXPECT_EQ("[Invalid command line]",
              suspended.GetListCtrl().GetItemText(RowOf(suspended, 77777), 3));

    const QRect plain = RowRect(suspended, RowOf(suspended, held.pid));
    const QRect checked = RowRect(suspended, RowOf(suspended, 77777));
    const QColor blue(127, 127, 255), white(255, 255, 255);
    const QImage screen = WaitForScreen(m_frame->Window(), [&](const QImage& picture)
                                        { return CountColour(picture, checked, blue) > 100; });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("suspended_pane.png"))));
    // The checked one: white letters on light blue across the row; the other in the
    // ordinary colours.
    EXPECT_GT(CountColour(screen, checked, blue), checked.width() * checked.height() / 2);
    EXPECT_GT(CountNear(screen, checked, white, 40), 30);
    EXPECT_EQ(0, CountColour(screen, plain, blue));
    const QColor ink = suspended.GetWidget()->palette().color(QPalette::Active, QPalette::Text);
    EXPECT_GT(Ink(screen, plain, ink), 60);
}

TEST_F(ProcessPanesScreenTest, AQuestionWithItsDontShowAgainBox)
{
    SetProfileKey("Software\\Mervantel\\Quillorvane");
    QImage screen;
    QRect box, text, yes, no;
    std::string boxText;
    CDialogUser user(
        [&](HWND dialog)
        {
            QWidget* window = GetWindowWidget(dialog);
            auto place = [&](int id)
            {
                QWidget* w = GetWindowWidget(GetDlgItem(dialog, id));
                return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
            };
            box = place(IDC_MSG_DONTASK);
            text = place(IDC_MSG_TEXT);
            yes = place(IDYES);
            no = place(IDNO);
            boxText = qobject_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(dialog, IDC_MSG_DONTASK)))
                          ->text()
                          .toStdString();
            const QColor ink = window->palette().color(QPalette::Active, QPalette::WindowText);
            screen = WaitForScreen(window, [&](const QImage& picture)
                                   { return CountNear(picture, box, ink, 90) > 40; });
            CDialogUser::Click(dialog, IDNO);
            return true;
        });
    EXPECT_EQ(IDNO, MessageBoxDontAsk("The changes are applied to the host at once.\n\nDo you want "
                                      "to apply them now? Every connected console sees them "
                                      "when it reloads its lists.",
                                      MB_YESNO | MB_ICONQUESTION, "MsgBox_WarnApply"));
    SetProfileKey("");
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("message_dialog.png"))));
    EXPECT_EQ("Don't show this message again", boxText);
    // Text above the box, the box above the buttons, the buttons side by side.
    EXPECT_LT(text.bottom(), box.top());
    EXPECT_LT(box.bottom(), yes.top());
    EXPECT_EQ(yes.top(), no.top());
    EXPECT_LT(yes.right(), no.left());
    const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    EXPECT_GT(CountNear(screen, box, ink, 90), 40) << "the box's words";
    EXPECT_GT(CountNear(screen, text, ink, 90), 200) << "the question's words";
}
} // namespace
