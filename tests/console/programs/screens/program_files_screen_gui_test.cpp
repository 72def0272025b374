// The program-file pane in the console's main window as a person sees it on a real display,
// connected to a real service: All Program Files with its four columns, a file whose command
// lines are checked on its light blue row, and the Quarantine with the time each file was
// added. The pictures are left in the build's screenshots.
#include "../../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "console/panes/programs/FrmExecutables.h"

#include <QHeaderView>
#include <QTreeView>

namespace
{
class ProgramFilesScreenTest : public CFrameScreenFixture
{
  protected:
    CFrmExecutables* Pane() const { return ActivePane<CFrmExecutables>(); }
    // A row of the pane in the main window's picture.
    QRect RowPlace(int row) const
    {
        RECT r{};
        EXPECT_TRUE(Pane()->GetListCtrl().GetItemRect(row, &r));
        QWidget* viewport = qobject_cast<QTreeView*>(Pane()->GetWidget())->viewport();
        return QRect(viewport->mapTo(m_frame->GetWidget(), QPoint(r.left, r.top)),
                     QSize(r.right - r.left, r.bottom - r.top));
    }
    int Row(const std::string& name) const
    {
        for (int row = 0; row < Pane()->GetListCtrl().GetItemCount(); ++row)
            if (Pane()->GetListCtrl().GetItemText(row, 0) == name)
                return row;
        return -1;
    }
};

TEST_F(ProgramFilesScreenTest, AllProgramFilesAndTheQuarantineAsTheyAreShown)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Editors", 0);
    AddRule("Tools", 0);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Editors"));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("checked", "Tools"));
    ASSERT_EQ(0u, m_rules->AddRuleToImage("Editors", Program("checked").c_str()));
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("suspect", "Quarantine"));
    // Its command lines are checked.
    ASSERT_EQ(0u, m_rules->UpdateImage((Program("checked") + "\t0\t1\t0\t1\t0:0\t\v").c_str()));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    QMainWindow* window = m_frame->GetWidget();
    window->resize(1000, 600);
    ASSERT_TRUE(Tree().SelectItem(VIEW_PROGRAM_FILES, "All Program Files"));
    ASSERT_NE(nullptr, Pane());
    const int checked = Row("checked.exe");
    const int editor = Row("editor.exe");
    ASSERT_GE(checked, 0);
    ASSERT_GE(editor, 0);
    EXPECT_EQ("Tools, Editors", Pane()->GetListCtrl().GetItemText(checked, 2));

    // The headers a person reads, left to right.
    auto* view = qobject_cast<QTreeView*>(Pane()->GetWidget());
    int left = -1;
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_GT(view->header()->sectionViewportPosition(c), left) << c;
        left = view->header()->sectionViewportPosition(c);
    }
    const QColor blue(127, 127, 255);
    const QColor ink = view->palette().color(QPalette::Active, QPalette::Text);
    const QRect blueRow = RowPlace(checked);
    const QRect plainRow = RowPlace(editor);
    QImage screen = WaitForScreen(window, [&](const QImage& picture)
                                  { return CountColour(picture, blueRow, blue) > 200; });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("program_files_pane.png"))));
    // The checked file's row is light blue with white letters; the other one has dark
    // letters on the list's ground.
    EXPECT_GT(CountColour(screen, blueRow, blue), blueRow.width() * blueRow.height() / 2);
    EXPECT_GT(CountNear(screen, blueRow, QColor(255, 255, 255), 60), 30);
    EXPECT_GT(CountNear(screen, plainRow, ink, 90), 60);
    EXPECT_EQ(0, CountColour(screen, plainRow, blue));

    // The Quarantine: the time added in the third column.
    Tree().GetTree()->setCurrentItem(Tree().FindQuarantineItem());
    ASSERT_TRUE(Pane() && Pane()->IsQuarantineView());
    ASSERT_EQ(1, Pane()->GetListCtrl().GetItemCount());
    EXPECT_EQ("Time added", Pane()->GetListCtrl().GetColumnText(2));
    const QRect row = RowPlace(0);
    const int timeX =
        qobject_cast<QTreeView*>(Pane()->GetWidget())->header()->sectionViewportPosition(2);
    const QRect timeCell(row.left() + timeX, row.top(), 150, row.height());
    screen = WaitForScreen(window, [&](const QImage& picture)
                           { return CountNear(picture, timeCell, ink, 90) > 40; });
    EXPECT_TRUE(
        screen.save(QString::fromStdString(ScreenshotPath("program_files_quarantine.png"))));
    EXPECT_GT(CountNear(screen, timeCell, ink, 90), 40);
}
} // namespace
