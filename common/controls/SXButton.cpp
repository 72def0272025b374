/*
 * Paints a push button whose bevel comes from the widget style, while the icon, text and focus
 * frame are drawn here. SetIcon and SetImagePosition only store state and request a repaint;
 * paintEvent then takes its positions from GetIconRect and GetTextRect. Those work them out afresh
 * from the current size and text, without the offset of the pressed state.
 */
#include "common/controls/SXButton.h"

#include "platform/ui/Resources.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

CSXButton::CSXButton(QWidget* parent) : QPushButton(parent) {}

BOOL CSXButton::SetIcon(UINT iconId, int width, int height)
{
    const QIcon icon = LoadIcon(iconId);
    // A refused call leaves the earlier icon and size in place and asks for no repaint.
    if (icon.isNull() || width <= 0 || height <= 0)
        return FALSE;
    m_icon = icon;
    m_iconWidth = width;
    m_iconHeight = height;
    update();
    return TRUE;
}

int CSXButton::SetImagePosition(int margin)
{
    const int previous = m_imageMargin;
    m_imageMargin = margin;
    m_autoLayout = true;
    update();
    return previous;
}

QRect CSXButton::GetIconRect() const
{
    if (m_icon.isNull())
        return {};
    // Without text the icon is centred and the margin is ignored: width 100 and an icon 16 wide
    // give x = 42.
    const int x = text().isEmpty() ? (width() - m_iconWidth) / 2 : m_imageMargin;
    const int y = (height() - m_iconHeight) / 2;
    return QRect(x, y, m_iconWidth, m_iconHeight);
}

QRect CSXButton::GetTextRect() const
{
    if (text().isEmpty())
        return {};
    // "&" marks the mnemonic, underlined and not drawn, as a button's text shows it.
    const QSize extent = fontMetrics().size(Qt::TextSingleLine | Qt::TextShowMnemonic, text());
    int x;
    if (!m_icon.isNull())
    {
        // With margin 4, icon 16 and gap 8, used is 28; in a width of 100 a text 40 wide starts at
        // 28 + 16 = 44. A text too wide for the rest starts at used, so it runs off the right edge
        // and not over the icon.
        const int used = m_imageMargin + m_iconWidth + m_imageGap;
        x = used + std::max(0, (width() - used - extent.width()) / 2);
    }
    else
        x = (width() - extent.width()) / 2;
    const int y = (height() - extent.height()) / 2;
    return QRect(x, y, extent.width(), extent.height());
}

void CSXButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    const bool pushed = isDown();
    const bool disabled = !isEnabled();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    const QPoint shift = pushed ? QPoint(1, 1) : QPoint(0, 0);
    if (!m_icon.isNull())
    {
        const QRect r = GetIconRect().translated(shift);
        const QPixmap pixmap = m_icon.pixmap(QSize(m_iconWidth, m_iconHeight),
                                             disabled ? QIcon::Disabled : QIcon::Normal);
        painter.drawPixmap(r, pixmap);
    }
    if (!text().isEmpty())
    {
        const QRect r = GetTextRect().translated(shift);
        painter.setPen(palette().color(disabled ? QPalette::Disabled : QPalette::Active,
                                       QPalette::ButtonText));
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                         text());
    }
    const bool focus = hasFocus();
    if (!disabled && focus)
    {
        // The inset shrinks with the button so that the frame keeps some area: 3 at 100 by 24, but
        // 2 at a height of 8.
        const int inset = std::min(3, std::min(width(), height()) / 4);
        QStyleOptionFocusRect focusOption;
        focusOption.initFrom(this);
        focusOption.rect = rect().adjusted(inset, inset, -inset, -inset);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusOption, &painter, this);
    }
    m_lastFocus = focus;
}
