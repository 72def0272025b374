// The view styles of the console's list panes against the service's real RPC server: each
// command shows the pane's rows in its style and marks it in the View menu and the toolbar's
// drop-down; the button cycles; selection, item data and opening a row survive every switch;
// panes that are no lists have the commands off.
#include "../frame/FrameFixture.h"

#include "console/panes/rules/FrmRules.h"
#include "console/shell/CommandIds.h"

#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

// Qt's fonts leave fontconfig's caches to the end of the process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace
{
struct CStyleCommand
{
    UINT id;
    DWORD style;
};

// The four commands in the order the button cycles through them.
const CStyleCommand kStyleCommands[] = {
    {ID_VIEW_LARGEICON, LVS_ICON},
    {ID_VIEW_SMALLICON, LVS_SMALLICON},
    {ID_VIEW_LIST, LVS_LIST},
    {ID_VIEW_DETAILS, LVS_REPORT},
};

class CViewStylesTest : public CFrameFixture
{
  protected:
    void SetUp() override
    {
        CFrameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartService());
        AddRule("Editors", 0);
        AddRule("Games", 1);
        AddRule("Quarantine", 1);
        ASSERT_NO_FATAL_FAILURE(OpenConnected());
        m_frame->GetWidget()->resize(900, 600);
        ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
    }

    CFrmRules* Rules() const
    {
        return dynamic_cast<CFrmRules*>(m_frame->GetPaneFrame()->GetActivePane());
    }
    CListCtrl& List() const { return Rules()->GetListCtrl(); }

    std::vector<std::pair<std::string, LPARAM>> Rows() const
    {
        std::vector<std::pair<std::string, LPARAM>> rows;
        for (int i = 0; i < List().GetItemCount(); ++i)
            rows.emplace_back(List().GetItemText(i, 0), List().GetItemData(i));
        return rows;
    }

    // The checked entries of a menu as it opens, by command id.
    static std::vector<UINT> Checked(QMenu* menu)
    {
        emit menu->aboutToShow();
        std::vector<UINT> ids;
        for (QAction* a : menu->actions())
            if (a->isCheckable() && a->isChecked())
                ids.push_back(a->data().toUInt());
        return ids;
    }
    QMenu* ViewMenu() const
    {
        for (QAction* top : m_frame->GetWidget()->menuBar()->actions())
            if (top->text() == "&View")
                return top->menu();
        return nullptr;
    }
    QMenu* DropDown() const { return m_frame->GetToolbar()->GetButton(ID_VIEW_STYLE)->menu(); }

    QAbstractItemView* Shown() const
    {
        auto* icons = List().GetWidget()->findChild<QListView*>();
        if (icons && !icons->isHidden())
            return icons;
        return qobject_cast<QTreeView*>(List().GetWidget());
    }
};

TEST_F(CViewStylesTest, EachCommandShowsItsStyleAndMarksIt)
{
    ASSERT_NE(nullptr, Rules());
    const auto rows = Rows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("Certificates", rows[2].first);
    List().SetItemSelected(1, TRUE);
    List().SetSelectionMark(1);
    ASSERT_NE(nullptr, ViewMenu());
    ASSERT_NE(nullptr, DropDown());

    for (const CStyleCommand& c : kStyleCommands)
    {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(m_frame->OnCmdMsg(c.id));
        QvUi::ProcessGuiEvents(0);
        const bool icons = c.style == LVS_ICON || c.style == LVS_SMALLICON;
        EXPECT_EQ(c.style, m_frame->GetPaneFrame()->GetListStyle());
        EXPECT_EQ(c.style | (icons ? LVS_AUTOARRANGE : 0), List().GetStyle());
        EXPECT_EQ(ListImageSize(c.style), List().GetImageSize());
        // The rows, their data and the selection are the same in every style.
        EXPECT_EQ(rows, Rows());
        EXPECT_EQ(std::vector<int>{1}, List().GetSelectedItems());
        EXPECT_TRUE(Shown()->selectionModel()->isRowSelected(1, {}));
        EXPECT_EQ(c.style == LVS_REPORT, qobject_cast<QTreeView*>(Shown()) != nullptr);

        // Enabled states and the one radio mark, in the frame's answer and both menus.
        for (UINT id : {ID_VIEW_STYLE, ID_VIEW_SMALLICON, ID_VIEW_LARGEICON, ID_VIEW_LIST,
                        ID_VIEW_DETAILS, ID_VIEW_BYNAME})
            EXPECT_TRUE(m_frame->IsCommandEnabled(id)) << id;
        EXPECT_EQ(icons, m_frame->IsCommandEnabled(ID_VIEW_LINEUP));
        for (const CStyleCommand& other : kStyleCommands)
            EXPECT_EQ(other.id == c.id, m_frame->IsCommandChecked(other.id)) << other.id;
        EXPECT_EQ(std::vector<UINT>{c.id}, Checked(ViewMenu()));
        EXPECT_EQ(std::vector<UINT>{c.id}, Checked(DropDown()));
    }
    // Line Up and Arrange by Name change nothing.
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_LARGEICON));
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_LINEUP));
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_BYNAME));
    EXPECT_EQ(LVS_ICON | LVS_AUTOARRANGE, List().GetStyle());
    EXPECT_EQ(rows, Rows());
}

TEST_F(CViewStylesTest, TheButtonCyclesAndTheNextListPaneTakesTheStyle)
{
    ASSERT_NE(nullptr, Rules());
    // From Details: Large Icons, Small Icons, List, Details.
    for (const CStyleCommand& c : kStyleCommands)
    {
        ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_STYLE));
        EXPECT_EQ(c.style, List().GetStyle() & LVS_TYPEMASK);
        EXPECT_TRUE(m_frame->IsCommandChecked(c.id));
    }
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_SMALLICON));
    // The settings list is made in the frame's style, with its small images.
    ASSERT_TRUE(Tree().SelectItem(VIEW_SETTINGS));
    CPaneView* settings = m_frame->GetPaneFrame()->GetActivePane();
    auto* list = dynamic_cast<CPaneListView*>(settings);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(LVS_SMALLICON | LVS_AUTOARRANGE, list->GetListCtrl().GetStyle());
    EXPECT_EQ(16, list->GetListCtrl().GetImageSize());
    EXPECT_TRUE(m_frame->IsCommandChecked(ID_VIEW_SMALLICON));
    // A record pane keeps its columns: no style command, no mark.
    ASSERT_TRUE(Tree().SelectItem(VIEW_CURRENT));
    for (const CStyleCommand& c : kStyleCommands)
    {
        EXPECT_FALSE(m_frame->IsCommandEnabled(c.id)) << c.id;
        EXPECT_FALSE(m_frame->IsCommandChecked(c.id)) << c.id;
    }
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_VIEW_STYLE));
    EXPECT_FALSE(m_frame->IsCommandEnabled(ID_VIEW_LINEUP));
    auto* current = dynamic_cast<CPaneListView*>(m_frame->GetPaneFrame()->GetActivePane());
    ASSERT_NE(nullptr, current);
    EXPECT_EQ(LVS_REPORT, current->GetListCtrl().GetStyle() & LVS_TYPEMASK);
    // Back on the rules: large icons with the 32-pixel images.
    ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_VIEW_LARGEICON));
    EXPECT_EQ(32, List().GetImageSize());
}

TEST_F(CViewStylesTest, OpeningARowWorksInTheIconStyles)
{
    for (const CStyleCommand& c : kStyleCommands)
    {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
        ASSERT_TRUE(m_frame->OnCmdMsg(c.id));
        QvUi::ProcessGuiEvents(0);
        int games = -1;
        for (int i = 0; i < List().GetItemCount(); ++i)
            if (List().GetItemText(i, 0) == "Games")
                games = i;
        ASSERT_GE(games, 0);
        RECT r{};
        ASSERT_TRUE(List().GetItemRect(games, &r));
        // A double click on the label opens the rule's node in the tree.
        QTest::mouseDClick(Shown()->viewport(), Qt::LeftButton, {},
                           QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        ASSERT_TRUE(Until([&] { return Tree().GetSelectedLabel() == "Games"; }))
            << Tree().GetSelectedLabel();
        EXPECT_EQ(static_cast<UINT>(VIEW_BLOCK_RULE), m_frame->GetPaneFrame()->GetViewId());
    }
}
} // namespace
