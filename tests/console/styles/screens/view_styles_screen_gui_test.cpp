// The rules list on a real display in each view style, as a person sees it: every rule's
// image with its name beside or below it, arranged as the style arranges them. The pictures
// are left in the build's screenshots.
#include "../../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "console/panes/rules/FrmRules.h"
#include "console/shell/CommandIds.h"

#include <QAbstractItemView>
#include <QListView>
#include <QTreeView>

namespace
{
struct CStyleShot
{
    const char* name;
    UINT command;
    DWORD style;
};

const CStyleShot kShots[] = {
    {"large_icons", ID_VIEW_LARGEICON, LVS_ICON},
    {"small_icons", ID_VIEW_SMALLICON, LVS_SMALLICON},
    {"list", ID_VIEW_LIST, LVS_LIST},
    {"details", ID_VIEW_DETAILS, LVS_REPORT},
};

// The colours the rules list's images are painted in: allow, block, the signers.
const QColor kAllow(40, 170, 70), kBlock(200, 40, 40), kSigners(240, 220, 150);

class CViewStylesScreenTest : public CFrameScreenFixture,
                              public ::testing::WithParamInterface<CStyleShot>
{
  protected:
    CListCtrl& List() const { return ActivePane<CFrmRules>()->GetListCtrl(); }
    QAbstractItemView* Shown() const
    {
        auto* icons = List().GetWidget()->findChild<QListView*>();
        if (icons && !icons->isHidden())
            return icons;
        return qobject_cast<QTreeView*>(List().GetWidget());
    }
    // A row's place in the main window.
    QRect Place(int row) const
    {
        RECT r{};
        EXPECT_TRUE(List().GetItemRect(row, &r));
        const QPoint topLeft =
            Shown()->viewport()->mapTo(m_frame->GetWidget(), QPoint(r.left, r.top));
        return QRect(topLeft, QSize(r.right - r.left, r.bottom - r.top));
    }
};

TEST_P(CViewStylesScreenTest, TheRulesShowTheirImagesAndNames)
{
    const CStyleShot& shot = GetParam();
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    AddRule("Editors", 0);
    AddRule("Games", 1);
    AddRule("Office programs", 0);
    AddRule("Quarantine", 1);
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    QMainWindow* window = m_frame->GetWidget();
    window->resize(900, 600);
    ASSERT_TRUE(Tree().SelectItem(VIEW_RULES));
    ASSERT_TRUE(m_frame->OnCmdMsg(shot.command));
    List().SetItemSelected(1, TRUE);
    QvUi::ProcessGuiEvents(0);
    ASSERT_EQ(4, List().GetItemCount());
    // Each row's image by the node it opens.
    std::vector<QColor> images;
    for (int row = 0; row < List().GetItemCount(); ++row)
    {
        const LPARAM view = List().GetItemData(row);
        images.push_back(view == VIEW_BLOCK_RULE   ? kBlock
                         : view == VIEW_ALLOW_RULE ? kAllow
                                                   : kSigners);
    }
    const int pixels = ListImageSize(shot.style);
    const QColor text = Shown()->palette().color(QPalette::Text);

    // Each row shows its image whole (a good part of the image's area in its colour) and a
    // label of dark letters beside or below it.
    auto showsRows = [&](const QImage& picture)
    {
        for (int row = 0; row < List().GetItemCount(); ++row)
        {
            if (row == 1)
                continue; // drawn selected
            const QRect place = Place(row);
            if (CountNear(picture, place, images[static_cast<size_t>(row)], 12) <
                    pixels * pixels / 10 ||
                CountNear(picture, place, text, 60) < 12)
                return false;
        }
        return true;
    };
    const QImage picture = WaitForScreen(window, showsRows);
    picture.save(
        QString::fromStdString(ScreenshotPath("view_style_" + std::string(shot.name) + ".png")));
    for (int row = 0; row < List().GetItemCount(); ++row)
    {
        if (row == 1)
            continue;
        const QRect place = Place(row);
        EXPECT_GE(CountNear(picture, place, images[static_cast<size_t>(row)], 12),
                  pixels * pixels / 10)
            << "the image of row " << row;
        EXPECT_GE(CountNear(picture, place, text, 60), 12) << "the label of row " << row;
    }
    // The selected row stands out in the highlight colour.
    const QColor highlight = Shown()->palette().color(
        Shown()->isActiveWindow() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    EXPECT_GT(CountNear(picture, Place(1), highlight, 10), 20);
    // Where the rows stand: side by side in the icon styles, one under the other otherwise.
    const QRect first = Place(0), second = Place(1);
    if (shot.style == LVS_ICON || shot.style == LVS_SMALLICON)
    {
        EXPECT_EQ(first.top(), second.top());
        EXPECT_GT(second.left(), first.right() - 1);
    }
    else
    {
        EXPECT_EQ(first.left(), second.left());
        EXPECT_GT(second.top(), first.bottom() - 1);
    }
    // In large icons the image stands above its label, in the others left of it.
    if (shot.style == LVS_ICON)
        EXPECT_GT(first.height(), pixels + 10);
    else
        EXPECT_GT(first.width(), pixels + 20);
}

INSTANTIATE_TEST_SUITE_P(Styles, CViewStylesScreenTest, ::testing::ValuesIn(kShots),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
