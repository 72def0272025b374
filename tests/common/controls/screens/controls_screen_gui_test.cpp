// The controls dialog as a person sees it on a real display: its texts, where its controls
// sit, and the colours the screen shows. The picture is left in the build's screenshots.
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/common/controls/ControlsDialog.h"

#include <QPushButton>

namespace
{
class ControlsScreenTest : public CControlsDialogTest
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CControlsDialogTest::SetUp();
    }

    // A control's rectangle in the dialog.
    QRect Place(QWidget* control) const
    {
        return QRect(control->mapTo(GetWindowWidget(m_hwnd), QPoint(0, 0)), control->size());
    }
};

TEST_F(ControlsScreenTest, TheDialogShowsItsLinkAndItsButtonsWithTheirTextsAndColours)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_TRUE(m_button->SetIcon(IDI_RED, 16, 16));
    auto* close = qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(m_hwnd, IDCANCEL)));
    ASSERT_NE(close, nullptr);
    close->setFocus(); // the link shows its idle colour
    QWidget* dialog = GetWindowWidget(m_hwnd);

    // The texts a person reads.
    EXPECT_EQ(m_link->text().toStdString(), "www.example.com");
    EXPECT_EQ(m_button->text().toStdString(), "Open Administrator");
    EXPECT_EQ(close->text().toStdString(), "Close");

    // Where they are: all inside the dialog, the link above the two buttons side by side,
    // nothing over anything else, the icon left of the button's text.
    const QRect link = Place(m_link), button = Place(m_button), closing = Place(close);
    for (const QRect& r : {link, button, closing})
        EXPECT_TRUE(dialog->rect().contains(r)) << r.x() << "," << r.y();
    EXPECT_LE(link.bottom(), button.top());
    EXPECT_LE(button.right(), closing.left());
    EXPECT_EQ(button.top(), closing.top());
    EXPECT_FALSE(link.intersects(button) || link.intersects(closing) || button.intersects(closing));
    const QRect icon = m_button->GetIconRect().translated(button.topLeft());
    const QRect text = m_button->GetTextRect().translated(button.topLeft());
    EXPECT_LT(icon.right(), text.left());

    // What the screen shows there.
    const QColor red(255, 0, 0);
    const QImage screen =
        WaitForScreen(dialog, [&](const QImage& picture)
                      { return picture.pixelColor(icon.center()).rgb() == red.rgb(); });
    ASSERT_EQ(screen.size(), dialog->size());
    EXPECT_EQ(screen.pixelColor(icon.center()).rgb(), red.rgb()) << "the icon";
    EXPECT_GT(CountNear(screen, link, CHyperLink::LinkColour, 40), 40) << "the link's letters";
    const QColor ink = m_button->palette().color(QPalette::Active, QPalette::ButtonText);
    EXPECT_GT(CountNear(screen, text, ink, 60), 40) << "the button's letters";
    EXPECT_EQ(CountNear(screen, link, ink, 60), 0) << "no letters of the button's colour";
    // Between the controls only the dialog's own background.
    const QColor window = dialog->palette().color(QPalette::Window);
    const QRect gap(link.left(), link.bottom() + 1, link.width(), button.top() - link.bottom() - 1);
    ASSERT_GT(gap.height(), 0);
    EXPECT_EQ(CountColour(screen, gap, window), gap.width() * gap.height());
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("controls_dialog.png"))));
}
} // namespace
