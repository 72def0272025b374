/*
 * Carries out list box operations on the QListWidget behind a window handle. The constructor's
 * qobject_cast leaves a null pointer when the handle's widget is of another kind, and each method
 * tests for that before touching the widget. Lines and scroll position stay in the widget; nothing
 * is cached here.
 */
#include "platform/ui/ListBox.h"

#include <QListWidget>
#include <QScrollBar>

CListBox::CListBox(HWND hwnd) : m_list(qobject_cast<QListWidget*>(GetWindowWidget(hwnd))) {}

int CListBox::GetCount() const
{
    return m_list ? m_list->count() : LB_ERR;
}

int CListBox::AddString(const std::string& text)
{
    if (!m_list)
        return LB_ERR;
    m_list->addItem(QString::fromStdString(text));
    return m_list->count() - 1;
}

int CListBox::DeleteString(int index)
{
    if (!m_list || index < 0 || index >= m_list->count())
        return LB_ERR;
    // takeItem hands the item's ownership to the caller, so it is deleted here.
    delete m_list->takeItem(index);
    return m_list->count();
}

void CListBox::ResetContent()
{
    if (m_list)
        m_list->clear();
}

bool CListBox::GetText(int index, std::string* text) const
{
    if (!m_list || index < 0 || index >= m_list->count())
        return false;
    *text = m_list->item(index)->text().toStdString();
    return true;
}

int CListBox::GetTopIndex() const
{
    if (!m_list || m_list->count() == 0)
        return 0;
    return m_list->verticalScrollBar()->value();
}

void CListBox::SetTopIndex(int index)
{
    if (!m_list || index < 0 || index >= m_list->count())
        return;
    // The list clamps, as a list box does, so that its last page stays full. Scrolling to
    // the item lays out lines added just before, so the range includes them.
    m_list->scrollToItem(m_list->item(index), QAbstractItemView::PositionAtTop);
}

int CListBox::GetItemHeight() const
{
    if (!m_list)
        return LB_ERR;
    if (m_list->count() > 0)
    {
        // An unusable hint, or an empty list, falls through to the font's height, so callers can
        // size the box before adding lines.
        const int h = m_list->sizeHintForRow(0);
        if (h > 0)
            return h;
    }
    const int h = m_list->fontMetrics().height();
    return h > 0 ? h : LB_ERR;
}

int CListBox::GetClientHeight() const
{
    return m_list ? m_list->viewport()->height() : 0;
}
