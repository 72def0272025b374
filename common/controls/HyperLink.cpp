/*
 * Turns a QLabel into a clickable link that picks its colour at each paint and reports being
 * followed to its parent window. PreSubclassWindow completes the set-up from the text, font and
 * geometry the label has by then. After that the mouse and focus handlers keep m_hover and
 * m_active, from which GetTextColour derives the colour. A left click or the space key ends in
 * FollowLink, which sends its message only in notify mode.
 */
#include "common/controls/HyperLink.h"

#include "platform/ui/Dialog.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

const QColor CHyperLink::LinkColour(0, 0, 255);
const QColor CHyperLink::HoverColour(255, 0, 0);
const QColor CHyperLink::FocusColour(0, 128, 128);

namespace
{
// The hand cursor, made once per process and shared by every link.
const QCursor& HandCursor()
{
    // Built on the first call and not at program start, since a QCursor needs the application
    // object to exist.
    static const QCursor cursor(Qt::PointingHandCursor);
    return cursor;
}
} // namespace

CHyperLink::CHyperLink(QWidget* parent, DWORD staticStyle)
    : QLabel(parent), m_staticStyle(staticStyle)
{
    setAutoFillBackground(false); // transparent background
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt delivers moves only while a button is held, and plain hovering would go
    // unnoticed.
    setMouseTracking(true);
    // Qt itself gives focus by Tab alone; focus by click is left to mousePressEvent, where
    // HLS_TAKEFOCUS decides.
    setFocusPolicy(Qt::TabFocus);
    Qt::Alignment align = Qt::AlignLeft;
    if (staticStyle & SS_CENTER)
        align = Qt::AlignHCenter;
    else if (staticStyle & SS_RIGHT)
        align = Qt::AlignRight;
    setAlignment(align | ((staticStyle & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
}

bool CHyperLink::HasFont() const
{
    // As a dialog control, it has a font when it or its dialog was given one.
    for (const QWidget* w = this; w; w = w->parentWidget())
        if (w->testAttribute(Qt::WA_SetFont))
            return true;
    return false;
}

void CHyperLink::PreSubclassWindow()
{
    m_hover = false;
    // The URL and the text stand in for each other: whichever is empty is copied from the other.
    if (m_url.empty())
        m_url = text().toStdString();
    if (text().isEmpty())
        setText(QString::fromStdString(m_url));
    // With no font set on the link or its parents, the sizing bit is dropped, so later SizeToText
    // calls leave the rectangle alone as well.
    if (HasFont())
    {
        // A font already given through SetLinkFont is kept.
        if (!m_hasLinkFont)
            UpdateLinkFont(font());
        SizeToText();
    }
    else
        m_style &= ~HLS_SIZETOTEXT;
    if (!(m_style & HLS_NOHANDCURSOR))
    {
        setCursor(HandCursor());
        m_handCursor = true;
    }
    setToolTip(QString::fromStdString(m_url));
}

BOOL CHyperLink::ModifyLinkStyle(DWORD remove, DWORD add, BOOL update)
{
    // A bit both removed and added is contradictory, so the call is refused with the style
    // unchanged.
    if (remove & add)
        return FALSE;
    const DWORD old = m_style;
    // From the default 0x15, removing 0x01 and adding 0x02 gives 0x02 | 0x14 = 0x16.
    m_style = add | (old & ~remove);
    if (update)
    {
        // The XOR leaves just the bits that changed, so the font is rebuilt only when underlining
        // was really switched.
        if ((old ^ m_style) & HLS_UNDERLINE)
            UpdateLinkFont(font());
        if ((add & HLS_SIZETOTEXT) != 0)
            SizeToText();
        if ((remove & HLS_HOVERCOLOR) != 0)
            repaint();
    }
    return TRUE;
}

void CHyperLink::SetLinkUrl(const std::string& url)
{
    m_url = url;
    setToolTip(QString::fromStdString(url));
}

void CHyperLink::SetLinkText(const std::string& text)
{
    // Hidden while text and size change, so that no half-changed state is painted. The closing
    // show makes the link visible even if it was hidden before.
    hide();
    setText(QString::fromStdString(text));
    SizeToText();
    show();
}

void CHyperLink::SetLinkFont(const QFont& font)
{
    hide();
    UpdateLinkFont(font);
    SizeToText();
    show();
}

void CHyperLink::UpdateLinkFont(const QFont& base)
{
    // The underline always follows m_style, whatever the base font says; its other properties are
    // kept.
    QFont link(base);
    link.setUnderline((m_style & HLS_UNDERLINE) != 0);
    setFont(link);
    m_hasLinkFont = true;
}

void CHyperLink::SizeToText()
{
    if (!(m_style & HLS_SIZETOTEXT))
        return;
    const QSize extent = fontMetrics().size(Qt::TextSingleLine, text());
    const int border = frameWidth() * 2;
    QRect r = geometry();
    const int width = extent.width() + border;
    const int height = extent.height() + border;
    int top = r.top();
    // The middle stays in place: top 20, height 40 and a text 16 high give 20 + 20 - 8 = 32.
    if (m_staticStyle & SS_CENTERIMAGE)
        top = r.top() + r.height() / 2 - height / 2;
    int left = r.left();
    // The new rectangle keeps the centre or right edge of the old one. With left 10, width 200 and
    // a text 80 wide, centring gives 70 and right alignment 130. SS_CENTER wins over SS_RIGHT, as
    // in the constructor.
    if (m_staticStyle & SS_CENTER)
        left = r.left() + r.width() / 2 - width / 2;
    else if (m_staticStyle & SS_RIGHT)
        left = r.left() + r.width() - width;
    setGeometry(left, top, width, height);
    update();
}

QColor CHyperLink::GetTextColour() const
{
    // Hovering comes first but counts only with HLS_HOVERCOLOR, which the default style lacks;
    // otherwise the active state decides.
    if (m_hover && (m_style & HLS_HOVERCOLOR))
        return HoverColour;
    if ((m_style & HLS_NOFOCUSCOLOR) || !m_active)
        return LinkColour;
    return FocusColour;
}

void CHyperLink::paintEvent(QPaintEvent* event)
{
    QPalette p = palette();
    // QLabel draws its text in this palette colour, so it has to be set before the base paints.
    p.setColor(QPalette::WindowText, GetTextColour());
    setPalette(p);
    QLabel::paintEvent(event);
    if (hasFocus())
    {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held, moves keep arriving from outside the label, so the position must be
    // tested.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside && !m_hover)
    {
        m_hover = true;
        update();
    }
    else if (!inside && m_hover)
    {
        m_hover = false;
        update();
    }
    QLabel::mouseMoveEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    // Once the pointer has left, no further move would clear the hover state.
    if (m_hover)
    {
        m_hover = false;
        update();
    }
    QLabel::leaveEvent(event);
}

void CHyperLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(event);
    if (m_style & HLS_TAKEFOCUS)
        setFocus(Qt::MouseFocusReason);
    // Followed on the press with HLS_DOWNCLICK, otherwise on the release, so one click is never
    // reported by both.
    if (m_style & HLS_DOWNCLICK)
        FollowLink();
    // Set here as well as in focusInEvent, because without HLS_TAKEFOCUS the press brings no focus
    // and the release tests this flag.
    m_active = true;
    update();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_active && !(m_style & HLS_DOWNCLICK))
        FollowLink();
    QLabel::mouseReleaseEvent(event);
}

void CHyperLink::focusInEvent(QFocusEvent* event)
{
    m_active = true;
    update();
    QLabel::focusInEvent(event);
}

void CHyperLink::focusOutEvent(QFocusEvent* event)
{
    // Clearing both flags brings the text back to LinkColour.
    m_active = false;
    m_hover = false;
    update();
    QLabel::focusOutEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space)
    {
        FollowLink();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CHyperLink::FollowLink()
{
    // Without notify mode nothing happens: the link itself never starts a program.
    if (!m_notify)
        return;
    const HWND self = GetWindowHandle(this);
    const HWND parent = GetParent(self);
    if (!self || !parent)
        return;
    // Packed like a button's click, with the control id in the low word and BN_CLICKED in the high
    // word, so the parent can handle the link as it would a button.
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(self)), BN_CLICKED),
                static_cast<LPARAM>(self));
}
