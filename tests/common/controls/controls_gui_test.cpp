/*
 * Drives a hyperlink control and an icon button inside a dialog and checks both what they report
 * and what they paint. The tests act on the base fixture's m_link and m_button through setters,
 * focus changes and synthetic Qt mouse and key events. Messages to the parent are read back from
 * m_commands and m_senders. Painting is checked by grabbing a widget into an image and looking for
 * a colour in it.
 */
#include "ControlsDialog.h"

namespace
{
class ControlsTest : public CControlsDialogTest
{
};

TEST_F(ControlsTest, LinkTakesItsTextAsUrlAndTooltipAndSizesToIt)
{
    EXPECT_EQ(m_link->GetURL(), "www.example.com");
    EXPECT_EQ(m_link->toolTip().toStdString(), "www.example.com");
    EXPECT_TRUE(m_link->font().underline());
    // The expected width is measured with the link's own font, so the check holds whatever font
    // the machine provides.
    EXPECT_EQ(m_link->width(), m_link->fontMetrics().size(Qt::TextSingleLine, m_link->text()).width());
    EXPECT_TRUE(m_link->HasHandCursor());
    // Changing the target moves the tooltip along, but the text on show stays as it was.
    m_link->SetLinkUrl("https://example.com/help");
    EXPECT_EQ(m_link->toolTip().toStdString(), "https://example.com/help");
    EXPECT_EQ(m_link->text().toStdString(), "www.example.com");
}

TEST_F(ControlsTest, LinkWithoutAFontIsNotResized)
{
    CHyperLink lonely; // no dialog, no font of its own
    lonely.setGeometry(0, 0, 300, 40);
    lonely.SetLinkUrl("https://example.com");
    // Called by hand because no dialog binds this control. After it the URL stands in for the
    // missing text and HLS_SIZETOTEXT is off, so the 300 by 40 geometry survives.
    lonely.PreSubclassWindow();
    EXPECT_EQ(lonely.text().toStdString(), "https://example.com");
    EXPECT_EQ(lonely.GetLinkStyle() & HLS_SIZETOTEXT, 0u);
    EXPECT_EQ(lonely.width(), 300);
    EXPECT_EQ(lonely.height(), 40);
}

TEST_F(ControlsTest, LinkColoursFollowStateAndStyle)
{
    // A row gives the style and state to set up and the colour that must result. Hover counts only
    // with HLS_HOVERCOLOR and then beats focus; focus counts unless HLS_NOFOCUSCOLOR is set;
    // otherwise the link has its idle colour.
    struct Case
    {
        const char* what;
        DWORD style;
        bool active;
        bool hover;
        QColor colour;
    };
    const Case cases[] = {
        {"idle", HLS_DEFAULT, false, false, CHyperLink::LinkColour},
        {"focused", HLS_DEFAULT, true, false, CHyperLink::FocusColour},
        {"focused without focus colour", HLS_DEFAULT | HLS_NOFOCUSCOLOR, true, false,
         CHyperLink::LinkColour},
        {"hover without hover colour", HLS_DEFAULT, true, true, CHyperLink::FocusColour},
        {"hover with hover colour", HLS_DEFAULT | HLS_HOVERCOLOR, false, true, CHyperLink::HoverColour},
        {"hover wins over focus", HLS_DEFAULT | HLS_HOVERCOLOR, true, true, CHyperLink::HoverColour},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the bits of the row before. Otherwise HLS_NOFOCUSCOLOR from the third row would
        // still be set in the fourth, which expects the focus colour.
        m_link->ModifyLinkStyle(0xFF, 0, FALSE);
        m_link->ModifyLinkStyle(0, c.style, FALSE);
        // The focus stays where the last row put it, so a row without focus has to move it to
        // another control.
        if (c.active)
            m_link->setFocus();
        else
            GetWindowWidget(GetDlgItem(m_hwnd, IDCANCEL))->setFocus();
        QvUi::ProcessGuiEvents(0);
        // The pointer first goes to a spot away from the link, and the events are processed, so
        // that an old hover ends and a hover row sees the pointer enter anew.
        QTest::mouseMove(GetWindowWidget(m_hwnd), QPoint(300, 110));
        QvUi::ProcessGuiEvents(0);
        if (c.hover)
            QTest::mouseMove(m_link, QPoint(4, 4));
        QvUi::ProcessGuiEvents(0);
        EXPECT_EQ(m_link->IsActive(), c.active);
        EXPECT_EQ(m_link->IsHover(), c.hover);
        EXPECT_EQ(m_link->GetTextColour().rgb(), c.colour.rgb());
        // And the paint really uses it.
        const QImage image = m_link->grab().toImage();
        EXPECT_TRUE(HasColour(image, image.rect(), c.colour));
    }
}

TEST_F(ControlsTest, StyleChangesFollowTheRules)
{
    // Taking away and adding the same bit changes nothing, so the call reports FALSE. The next
    // call swaps one bit for another and reports TRUE.
    EXPECT_FALSE(m_link->ModifyLinkStyle(HLS_UNDERLINE, HLS_UNDERLINE));
    EXPECT_TRUE(m_link->ModifyLinkStyle(HLS_UNDERLINE, HLS_HOVERCOLOR));
    EXPECT_EQ(m_link->GetLinkStyle(), (HLS_DEFAULT & ~HLS_UNDERLINE) | HLS_HOVERCOLOR);
    EXPECT_FALSE(m_link->font().underline());
    m_link->SetLinkText("a much longer link text than before");
    EXPECT_EQ(m_link->width(), m_link->fontMetrics().size(Qt::TextSingleLine, m_link->text()).width());
}

TEST_F(ControlsTest, FollowingNotifiesTheParentOncePerClick)
{
    const HWND linkHwnd = GetDlgItem(m_hwnd, IDC_LINK);
    QTest::mouseClick(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    ASSERT_EQ(m_commands.size(), 1u);
    // The control's ID is in the low word and the notification code in the high word, as in a
    // WM_COMMAND.
    EXPECT_EQ(m_commands[0], MAKEWPARAM(IDC_LINK, BN_CLICKED));
    EXPECT_EQ(m_senders[0], linkHwnd);
    EXPECT_TRUE(m_link->hasFocus());

    // On button up by default: a press alone follows nothing.
    QTest::mousePress(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(m_commands.size(), 1u);
    QTest::mouseRelease(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(m_commands.size(), 2u);

    // With style 8 on button down, and not again on button up.
    m_link->ModifyLinkStyle(0, HLS_DOWNCLICK);
    QTest::mousePress(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(m_commands.size(), 3u);
    QTest::mouseRelease(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(m_commands.size(), 3u);

    // The space bar follows too.
    QTest::keyClick(m_link, Qt::Key_Space);
    // HLS_DOWNCLICK is still set here, and the key press and release together still count once.
    EXPECT_EQ(m_commands.size(), 4u);

    // Without notify mode nothing is sent.
    m_link->SetNotify(FALSE);
    QTest::mouseClick(m_link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(m_commands.size(), 4u);
}

TEST_F(ControlsTest, ButtonDrawsItsIconBesideItsText)
{
    EXPECT_FALSE(m_button->SetIcon(4242, 16, 16));
    ASSERT_TRUE(m_button->SetIcon(IDI_RED, 16, 16));
    // The call returns the position it replaces, here 4, and the icon then starts 6 pixels from
    // the left edge.
    EXPECT_EQ(m_button->SetImagePosition(6), 4);
    const QRect icon = m_button->GetIconRect();
    const QRect text = m_button->GetTextRect();
    EXPECT_EQ(icon.left(), 6);
    EXPECT_EQ(icon.top(), (m_button->height() - 16) / 2);
    // QRect::right() is the last column inside the rectangle: an icon at 6 that is 16 wide ends at
    // 21, so the text may start at 29 at the earliest.
    EXPECT_GE(text.left(), icon.right() + 8);
    QImage image = m_button->grab().toImage();
    EXPECT_EQ(image.pixelColor(icon.center()).rgb(), QColor(255, 0, 0).rgb());
    // Text pixels are drawn in the button's text colour.
    const QColor ink = m_button->palette().color(QPalette::Active, QPalette::ButtonText);
    EXPECT_TRUE(HasColour(image, text, ink));

    // Disabled: a greyed icon and text.
    m_button->setEnabled(false);
    image = m_button->grab().toImage();
    EXPECT_NE(image.pixelColor(icon.center()).rgb(), QColor(255, 0, 0).rgb());
    EXPECT_FALSE(HasColour(image, text, ink));
    // Enabled again because the last check looks for the full red, which a disabled button does
    // not show.
    m_button->setEnabled(true);

    // Without text the icon sits in the middle.
    m_button->setText("");
    // The position of 6 set above no longer counts once there is no text to stand beside.
    EXPECT_EQ(m_button->GetIconRect().left(), (m_button->width() - 16) / 2);
    image = m_button->grab().toImage();
    EXPECT_EQ(image.pixelColor(m_button->rect().center()).rgb(), QColor(255, 0, 0).rgb());
}

} // namespace
