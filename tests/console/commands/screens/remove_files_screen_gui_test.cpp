// The program-file pane's Delete question as a person sees it on a real display, asked from
// the console's main window connected to a real service: its caption, its icon, the text
// naming the rule and the files listed. The picture is left in the build's screenshots.
#include "../../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "console/panes/programs/FrmExecutables.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/shell/LeftView.h"
#include "console/shell/QuillorvaneFrame.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

namespace
{
// The single test here opens the pane's modal Delete question and examines it while it is up. The
// delete command does not return until the dialog closes, so a timer callback does the looking: it
// finds the modal dialog, copies its texts, places, colours and a picture into a CSeen, and
// cancels it. The checks then run on that copy, without touching the dialog's widgets again, and
// end by confirming that cancelling left the files in the rule.
class RemoveFilesScreenTest : public CFrameScreenFixture
{
  protected:
    CFrmExecutables* Pane() const { return ActivePane<CFrmExecutables>(); }
};

// What the question showed while it was up.
struct CSeen
{
    QImage screen;
    std::string caption;
    std::string icon;
    std::string text;
    // All in the dialog's own coordinates, so they can be used directly as regions of the picture.
    QRect iconPlace, textPlace, listPlace;
    std::vector<QRect> lines;
    QColor ink, face, listInk;
    bool textFits = false;
};

TEST_F(RemoveFilesScreenTest, TheDeleteQuestionNamesTheRuleAndListsTheFiles)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Editors", 0);
    for (const char* program : {"notepad", "wordpad", "vim"})
        ASSERT_NO_FATAL_FAILURE(AddBoundFile(program, "Editors"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    Tree().GetTree()->setCurrentItem(Tree().FindProgramFilesItem("Editors"));
    ASSERT_NE(nullptr, Pane());
    CListCtrl& rows = Pane()->GetListCtrl();
    ASSERT_EQ(3, rows.GetItemCount());
    // Two of the three rows, with a gap between them: listing the whole rule or only one row would
    // give a count other than 2.
    for (int row : {0, 2})
        rows.SetItemSelected(row, TRUE);

    CSeen seen;
    bool looked = false;
    QTimer look;
    QObject::connect(
        &look, &QTimer::timeout,
        [&]
        {
            QWidget* dialog = QApplication::activeModalWidget();
            // The timer ticks every 10 ms, so early ticks may find no visible dialog yet and must
            // leave looked unset for a later one.
            if (looked || !dialog || !dialog->isVisible())
                return;
            // Set before the waits below, so that any further tick returns at once.
            looked = true;
            const HWND hwnd = GetWindowHandle(dialog);
            const auto control = [&](int id) { return GetWindowWidget(GetDlgItem(hwnd, id)); };
            const auto place = [&](QWidget* c)
            { return QRect(c->mapTo(dialog, QPoint(0, 0)), c->size()); };
            auto* text = qobject_cast<QLabel*>(control(IDC_PROMPT_TEXT));
            auto* list = qobject_cast<QListWidget*>(control(IDC_PROMPT_LIST));
            QWidget* icon = control(IDC_PROMPT_ICON);
            if (text && list && icon && QTest::qWaitForWindowExposed(dialog))
            {
                seen.caption = dialog->windowTitle().toStdString();
                seen.icon = icon->objectName().toStdString();
                seen.text = text->text().toStdString();
                seen.iconPlace = place(icon);
                seen.textPlace = place(text);
                seen.listPlace = place(list);
                seen.ink = text->palette().color(QPalette::WindowText);
                seen.face = dialog->palette().color(QPalette::Window);
                seen.listInk = list->palette().color(QPalette::Text);
                // visualItemRect answers in viewport coordinates; the list's own origin would be
                // off by its frame.
                const QPoint origin = list->viewport()->mapTo(dialog, QPoint(0, 0));
                for (int i = 0; i < list->count(); ++i)
                    seen.lines.push_back(list->visualItemRect(list->item(i)).translated(origin));
                seen.textFits = text->heightForWidth(text->width()) <= text->height();
                seen.screen = WaitForScreen(
                    dialog,
                    [&](const QImage& p)
                    {
                        // An exposed window may not be painted yet, so wait for the ink of the
                        // last row and of the question. The empty test comes first because back()
                        // needs an element.
                        return !seen.lines.empty() &&
                               CountNear(p, seen.lines.back(), seen.listInk, 70) > 30 &&
                               CountNear(p, seen.textPlace, seen.ink, 70) > 200;
                    });
            }
            // Outside the if, so the dialog closes even when a control was not found; otherwise
            // the command below would not return.
            EndDialog(hwnd, IDCANCEL);
        });
    // Started before the command, whose modal loop delivers the ticks.
    look.start(10);
    ASSERT_TRUE(Pane()->OnCommand(ID_EDIT_DELETE));
    look.stop();
    ASSERT_TRUE(looked);
    ASSERT_FALSE(seen.screen.isNull());

    EXPECT_EQ("Remove Files", seen.caption);
    EXPECT_EQ("#151", seen.icon);
    EXPECT_EQ("Are you sure you want to remove the following files from rule 'Editors'?",
              seen.text);
    ASSERT_EQ(2u, seen.lines.size());
    // The wait tested only the last line; here each one must show its own ink.
    for (const QRect& line : seen.lines)
        EXPECT_GT(CountNear(seen.screen, line, seen.listInk, 70), 30) << "a path is drawn";
    EXPECT_GT(CountNear(seen.screen, seen.textPlace, seen.ink, 70), 200) << "the question";
    EXPECT_TRUE(seen.textFits);
    // The icon is drawn: most of its place is not the dialog's face.
    EXPECT_LT(CountNear(seen.screen, seen.iconPlace, seen.face, 10),
              seen.iconPlace.width() * seen.iconPlace.height() - 100);
    // Icon, text and list apart, top to bottom.
    EXPECT_FALSE(seen.iconPlace.intersects(seen.textPlace));
    EXPECT_LT(seen.textPlace.bottom(), seen.listPlace.top());
    // The EXPECT checks above do not stop the test, so a wrong text or place still leaves a
    // picture to look at.
    EXPECT_TRUE(
        seen.screen.save(QString::fromStdString(ScreenshotPath("remove_files_prompt.png"))));
    // Cancel: the files stay in the rule.
    for (const char* program : {"notepad", "wordpad", "vim"})
        EXPECT_TRUE(m_rules->FindProcImage(Program(program))) << program;
}
} // namespace
