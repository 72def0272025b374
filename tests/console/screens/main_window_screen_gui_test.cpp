// The console's main window as a person sees it on a real display, connected to a real
// service: the host tree on the left with its nodes and counts, the current processes on
// the right with a live process, and the suspended pane with a held one. The pictures are
// left in the build's screenshots.
#include "../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "console/panes/process/FrmProcCommon.h"

#include <QApplication>
#include <QHeaderView>
#include <QStatusBar>

namespace
{
class CMainWindowScreenTest : public CFrameScreenFixture
{
  protected:
    CFrmProcCommon* Pane() const { return ActivePane<CFrmProcCommon>(); }

    // The rows of the pane as the window shows them, each with the colour its background
    // must have.
    struct CRow
    {
        QRect place;
        QColor background;
        DWORD pid;
    };
    std::vector<CRow> Rows()
    {
        std::vector<CRow> rows;
        CFrmProcCommon* pane = Pane();
        auto* list = dynamic_cast<QAbstractItemView*>(pane->GetListCtrl().GetWidget());
        const QColor base = list->palette().color(QPalette::Base);
        for (int i = 0; i < pane->GetListCtrl().GetItemCount(); ++i)
        {
            RECT r{};
            pane->GetListCtrl().GetItemRect(i, &r);
            const QRect inList(r.left, r.top, r.right - r.left, r.bottom - r.top);
            const QRect place(list->viewport()->mapTo(m_frame->GetWidget(), inList.topLeft()),
                              inList.size());
            const CListRowColors colours =
                CFrmProcCommon::RowColors(pane->GetRecord(i), pane->IsReadOnly());
            const auto* p = dynamic_cast<const CProcess*>(pane->GetRecord(i));
            rows.push_back({place, colours.background.isValid() ? colours.background : base,
                            p ? p->GetPid() : 0});
        }
        return rows;
    }
};

TEST_F(CMainWindowScreenTest, TheTreeAndTheCurrentProcessesWithALiveOne)
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Editors", 0);
    AddRule("Games", 1);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Editors"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    QMainWindow* window = m_frame->GetWidget();
    window->resize(900, 600);
    // A process starts while the window is open: it appears in the current pane.
    CChild& editor = StartCat("editor");
    ASSERT_NO_FATAL_FAILURE(PushStart(editor));
    ASSERT_TRUE(Until(
        [&]
        {
            for (const CRow& r : Rows())
                if (r.pid == editor.pid)
                    return true;
            return false;
        }));
    ASSERT_EQ("(local host) - Quillorvane - [Current]", m_frame->GetTitle());
    // The list scrolls to the new process's row, as a person would.
    {
        auto* view = dynamic_cast<QAbstractItemView*>(Pane()->GetListCtrl().GetWidget());
        const std::vector<CRow> rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].pid == editor.pid)
                view->scrollTo(view->model()->index(static_cast<int>(i), 0));
        QvUi::ProcessGuiEvents(0);
    }

    // The tree on the left, the pane on the right, the file activity below both.
    QTreeWidget* tree = Tree().GetTree();
    QWidget* list = Pane()->GetListCtrl().GetWidget();
    const QRect treePlace = Place(tree);
    const QRect listPlace = Place(list);
    const QRect bottomPlace = Place(m_frame->GetBottomView());
    EXPECT_LT(treePlace.right(), listPlace.left());
    EXPECT_NEAR(treePlace.top(), listPlace.top(), 2);
    EXPECT_GT(bottomPlace.top(), treePlace.bottom());
    EXPECT_GT(listPlace.width(), treePlace.width());

    QTreeWidgetItem* current = Tree().FindItem(VIEW_CURRENT, nullptr);
    const std::string currentLabel = "Current (" + std::to_string(m_doc->GetCurrentCount()) + ")";
    EXPECT_EQ(currentLabel, Label(current));
    const QRect currentRow(tree->viewport()->mapTo(window, tree->visualItemRect(current).topLeft()),
                           tree->visualItemRect(current).size());
    const QColor highlight = tree->palette().color(
        tree->isActiveWindow() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    // The pane's row of the new process, with its colours.
    CRow editorRow{};
    for (const CRow& r : Rows())
        if (r.pid == editor.pid)
            editorRow = r;
    auto* view = dynamic_cast<QAbstractItemView*>(list);
    const QRect viewport = Place(view->viewport());
    QTreeWidgetItem* suspended = Tree().FindItem(VIEW_SUSPENDED, nullptr);
    const QRect suspendedRow(
        tree->viewport()->mapTo(window, tree->visualItemRect(suspended).topLeft()),
        tree->visualItemRect(suspended).size());
    const QImage screen =
        WaitForScreen(window,
                      [&](const QImage& picture)
                      {
                          return CountColour(picture, editorRow.place.intersected(viewport),
                                             editorRow.background) *
                                         2 >
                                     editorRow.place.intersected(viewport).width() *
                                         editorRow.place.intersected(viewport).height() &&
                                 CountNear(picture, suspendedRow, QColor(200, 140, 0), 30) > 20;
                      });
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("console_main_window.png"))));
    ASSERT_EQ(screen.size(), window->size());
    // The selected Current node shows the highlight; the Suspended node its icon.
    EXPECT_GT(CountColour(screen, currentRow, highlight), currentRow.width()) << "selected";
    EXPECT_GT(CountNear(screen, suspendedRow, QColor(200, 140, 0), 30), 20) << "its icon";
    // Every top-level node has letters drawn.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        const QRect r = tree->visualItemRect(tree->topLevelItem(i));
        const QRect place(tree->viewport()->mapTo(window, r.topLeft()), r.size());
        const QColor base = tree->palette().color(QPalette::Base);
        EXPECT_GT(place.width() * place.height() - CountColour(screen, place, base), 40)
            << Label(tree->topLevelItem(i));
    }
    // The process row: mostly its background, and its letters.
    const QRect shown = editorRow.place.intersected(viewport);
    EXPECT_GT(CountColour(screen, shown, editorRow.background) * 2, shown.width() * shown.height());
    EXPECT_GT(editorRow.place.width() * editorRow.place.height() -
                  CountColour(screen, editorRow.place, editorRow.background),
              50);
    // The status bar shows the connection.
    EXPECT_EQ("(local host):admin", m_frame->GetConnectionText());
    EXPECT_TRUE(window->statusBar()->isVisible());
}

TEST_F(CMainWindowScreenTest, TheSuspendedPaneWithAHeldProcess)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    m_frame->GetWidget()->resize(900, 600);
    CChild& held = StartCat("unknown");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(held.pid); }));
    ASSERT_TRUE(Tree().SelectItem(VIEW_SUSPENDED));
    ASSERT_TRUE(Until([&] { return Rows().size() == 1; }));
    ASSERT_TRUE(
        Until([&] { return Label(Tree().FindItem(VIEW_SUSPENDED, nullptr)) == "Suspended (1)"; }));
    QMainWindow* window = m_frame->GetWidget();
    const CRow row = Rows()[0];
    EXPECT_EQ(held.pid, row.pid);
    EXPECT_EQ("(local host) - Quillorvane - [Suspended]", m_frame->GetTitle());
    auto* view = dynamic_cast<QAbstractItemView*>(Pane()->GetListCtrl().GetWidget());
    const QRect viewport = Place(view->viewport());
    const QRect shown = row.place.intersected(viewport);
    const auto mostly = [&](const QImage& picture)
    { return CountColour(picture, shown, row.background) * 2 > shown.width() * shown.height(); };
    const QImage screen = WaitForScreen(window, mostly);
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("console_suspended_pane.png"))));
    EXPECT_TRUE(mostly(screen)) << "the row's background";
    // Only the pane of the selected node is to be seen.
    for (QAbstractItemView* other : window->findChildren<QAbstractItemView*>())
        if (other->isVisible() && other != view && other != Tree().GetTree() &&
            other != m_frame->GetBottomView() && !m_frame->GetBottomView()->isAncestorOf(other) &&
            !Pane()->GetWidget()->isAncestorOf(other) && other != Pane()->GetWidget())
            ADD_FAILURE() << "another list is shown: " << other->metaObject()->className();
    EXPECT_GT(
        row.place.width() * row.place.height() - CountColour(screen, row.place, row.background), 50)
        << "the row's letters";
}
} // namespace
