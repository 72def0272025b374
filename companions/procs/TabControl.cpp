/*
 * Shows a row of tabs with a frame under it and reports tab changes through one callback. A click
 * and SetCurSel both end in the tab bar's currentChanged signal, where the index remembered in
 * m_current supplies the previous tab. Painting and GetDisplayArea take the frame's top from the
 * same size hint, so the two must change together.
 */
#include "companions/procs/TabControl.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

CTabControl::CTabControl(QWidget* parent) : QWidget(parent), m_tabs(new QTabBar(this))
{
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    QObject::connect(m_tabs, &QTabBar::currentChanged,
                     [this](int index)
                     {
                         const int previous = m_current;
                         // Stored before the callback runs, so a callback that selects another tab
                         // finds the right previous index.
                         m_current = index;
                         if (m_changed && previous != index)
                             m_changed(previous, index);
                     });
}

int CTabControl::InsertItem(const QString& text)
{
    const int index = m_tabs->addTab(text);
    m_tabs->resize(m_tabs->sizeHint().width(), m_tabs->sizeHint().height());
    if (m_current < 0)
        m_current = m_tabs->currentIndex();
    return index;
}

void CTabControl::SetCurSel(int index)
{
    m_tabs->setCurrentIndex(index);
}

QRect CTabControl::GetDisplayArea() const
{
    const int top = m_tabs->sizeHint().height();
    // At 200 by 100 with a 24 pixel tab row this gives x 1, y 24, width 197, height 74; a control
    // smaller than its borders gives 0, not a negative size.
    return QRect(1, top, std::max(0, width() - 1 - 2), std::max(0, height() - top - 2));
}

void CTabControl::resizeEvent(QResizeEvent*)
{
    m_tabs->resize(std::min(width(), m_tabs->sizeHint().width()), m_tabs->sizeHint().height());
}

void CTabControl::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // Starts one pixel above the bottom of the tab row, so that the tabs overlap the frame's top
    // edge.
    frame.rect = QRect(0, m_tabs->sizeHint().height() - 1, width(),
                       height() - m_tabs->sizeHint().height() + 1);
    frame.tabBarSize = m_tabs->sizeHint();
    frame.shape = QTabBar::RoundedNorth;
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}
