/*
 * Keeps the pixel width of each line of a Qt list and turns the widest into the horizontal scroll
 * range. CHorzListBox changes the items first and then tells the widget, which brings widths,
 * maximum and range into step; the width at an index belongs to the line at that index. With tab
 * stops, measuring and painting read the same vector, so a change of stops remeasures all lines
 * and repaints.
 */
#include "console/panes/connect/HorzListBox.h"

#include "platform/base/Strings.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextOption>

#include <algorithm>

namespace
{
// The stop of 2 dialog units a list gets before its first line is measured.
constexpr int FIRST_TAB_STOP_DU = 2;

// The next tab position after x: the stops in order, then on at the spacing of the last one.
int NextTabStop(int x, const std::vector<int>& stops)
{
    // A stop equal to x is passed over, so a tab always moves on when there is a positive spacing.
    // With the single stop 4 the spacing is 4 too: x = 4 goes to 8 and x = 10 to (10 / 4 + 1) * 4
    // = 12. Without stops x is returned and the tab has no width.
    for (int stop : stops)
        if (stop > x)
            return stop;
    const int last = stops.empty() ? 0 : stops.back();
    const int spacing =
        stops.size() >= 2 ? last - stops[stops.size() - 2] : (stops.empty() ? 0 : last);
    if (spacing <= 0)
        return x;
    return (x / spacing + 1) * spacing;
}

// GetTabbedTextExtent: the text's width with every tab moved on to the next stop.
int TabbedTextWidth(const QFontMetrics& metrics, const QString& text, const std::vector<int>& stops)
{
    int x = 0;
    const QStringList parts = text.split('\t');
    for (int i = 0; i < parts.size(); ++i)
    {
        // The stop depends on the running position, so the parts are added from left to right.
        // Only the tabs between parts advance x; the last part has none after it.
        x += metrics.horizontalAdvance(parts[i]);
        if (i + 1 < parts.size())
            x = NextTabStop(x, stops);
    }
    return x;
}

// Draws a line's text with the list's tab stops, so that it shows as it was measured.
class CTabbedDelegate : public QStyledItemDelegate
{
  public:
    CTabbedDelegate(const std::vector<int>& stops, QObject* parent)
        : QStyledItemDelegate(parent), m_stops(stops)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // The style draws the background and selection from an option whose text is emptied;
        // otherwise the text would appear twice, once without the tab stops.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = item.text;
        item.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        QTextOption layout(Qt::AlignLeft | Qt::AlignVCenter);
        layout.setWrapMode(QTextOption::NoWrap);
        QList<QTextOption::Tab> tabs;
        for (int stop : m_stops)
            tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
        layout.setTabs(tabs);
        // A lone stop repeats at its own distance, as NextTabStop measures it: a stop at 4 is
        // followed by 8 and 12.
        if (m_stops.size() == 1)
            layout.setTabStopDistance(m_stops.front());
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(QPalette::Normal, (item.state & QStyle::State_Selected)
                                                                 ? QPalette::HighlightedText
                                                                 : QPalette::Text));
        // Half of the measured margin goes to the left of the text, which leaves the other half at
        // its right end.
        const QRect area = item.rect.adjusted(HORZ_LIST_LINE_MARGIN / 2, 0, 0, 0);
        // The rectangle is far wider than the item, so a long line is laid out in full and
        // scrolling can reveal the rest.
        painter->drawText(QRectF(area.x(), area.y(), 100000, area.height()), text, layout);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base supplies the height; its width is replaced because it knows nothing of these
        // tab stops.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        size.setWidth(TabbedTextWidth(option.fontMetrics, text, m_stops) + HORZ_LIST_LINE_MARGIN);
        return size;
    }

  private:
    // A reference to the list's own vector, so new stops take effect without a new delegate.
    const std::vector<int>& m_stops;
};
} // namespace

// The list box itself: keeps the line widths, the widest, the tab stops, and shows the
// scroll range the widest gives.
class CHorzListWidget : public QListWidget
{
  public:
    CHorzListWidget(QWidget* parent, DWORD style) : QListWidget(parent), m_style(style)
    {
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        setTextElideMode(Qt::ElideNone);
        setWordWrap(false);
        if (m_style & LBS_USETABSTOPS)
            setItemDelegate(new CTabbedDelegate(m_tabStops, this));
    }

    bool IsSorted() const { return (m_style & LBS_SORT) != 0; }

    int Measure(int index) const
    {
        const QListWidgetItem* line = item(index);
        if (!line)
            return 0;
        const QFontMetrics metrics(font());
        const QString text = line->text();
        const int width = (m_style & LBS_USETABSTOPS) ? TabbedTextWidth(metrics, text, m_tabStops)
                                                      : metrics.horizontalAdvance(text);
        return width + HORZ_LIST_LINE_MARGIN;
    }

    void SetExtent(int extent)
    {
        m_extent = extent;
        ApplyExtent();
    }

    // Every line measured anew (new tab stops), the widest recomputed and set.
    void MeasureAll()
    {
        // Rebuilt in line order, which keeps each index matched to its line.
        m_widths.clear();
        for (int i = 0; i < count(); ++i)
            m_widths.push_back(Measure(i));
        m_widest = m_widths.empty() ? 0 : *std::max_element(m_widths.begin(), m_widths.end());
        SetExtent(m_widest);
    }

    BOOL SetTabStops(const std::vector<int>& positions)
    {
        if (positions.empty())
            return FALSE;
        const QFontMetrics metrics(font());
        const int alphabet =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // Average letter width, rounded: an alphabet text of 364 pixels gives 364 / 26 = 14, then
        // (14 + 1) / 2 = 7. A horizontal dialog unit is a quarter of that, so position 2 becomes
        // (2 * 7 + 2) / 4 = 4 pixels, the added 2 rounding to nearest.
        const int average = (alphabet / 26 + 1) / 2;
        m_tabStops.clear();
        for (int position : positions)
            m_tabStops.push_back((position * average + 2) / 4);
        m_tabStopsSet = true;
        MeasureAll();
        viewport()->update();
        return TRUE;
    }

    // A line that the list has taken at index is measured into the widths.
    void OnInserted(int index)
    {
        // Stops set before the first line are kept, as the flag is already true. Otherwise the
        // default is set here, and the return prevents the new line's width from being entered
        // twice.
        if (!m_tabStopsSet)
        {
            // Measures every line, the new one too.
            SetTabStops({FIRST_TAB_STOP_DU});
            return;
        }
        const int width = Measure(index);
        m_widths.insert(m_widths.begin() + index, width);
        m_widest = std::max(m_widest, width);
        SetExtent(m_widest);
    }

    void OnDeleted(int index)
    {
        // Called after the item is gone, so the width comes from the stored list and not from a
        // new measurement.
        const int width = m_widths[static_cast<size_t>(index)];
        m_widths.erase(m_widths.begin() + index);
        if (width < m_widest)
        {
            SetExtent(m_widest);
            return;
        }
        // Only losing a line of the greatest width needs a search. Of 80, 120 and 120, deleting
        // one 120 still finds 120; deleting the other then finds 80.
        m_widest = m_widths.empty() ? 0 : *std::max_element(m_widths.begin(), m_widths.end());
        SetExtent(m_widest);
    }

    void OnReset()
    {
        m_widths.clear();
        m_widest = 0;
        SetExtent(0);
    }

    std::vector<int> m_widths;
    std::vector<int> m_tabStops;
    int m_widest = 0;
    int m_extent = 0;

  protected:
    void updateGeometries() override
    {
        // Qt sets the scroll bar from its own layout here, so the measured extent is applied again
        // afterwards.
        QListWidget::updateGeometries();
        ApplyExtent();
    }

  private:
    void ApplyExtent()
    {
        QScrollBar* bar = horizontalScrollBar();
        const int page = viewport()->width();
        // The range is what does not fit: an extent of 500 in a 300 pixel view scrolls by 200.
        // Lines that all fit give 0.
        bar->setRange(0, std::max(0, m_extent - page));
        bar->setPageStep(page);
    }

    DWORD m_style;
    bool m_tabStopsSet = false;
};

CControlTemplate HorzListBoxControl(int id, int x, int y, int width, int height, DWORD style)
{
    CControlTemplate control(id, EControlKind::Custom, "", x, y, width, height);
    control.className = "ListBox";
    control.create = [style](QWidget* parent) -> QWidget*
    { return new CHorzListWidget(parent, style); };
    return control;
}

// The cast yields null for a window that is not this kind of list; the methods below then return
// an error or an empty result.
CHorzListBox::CHorzListBox(HWND hwnd)
    : CListBox(hwnd), m_widget(dynamic_cast<CHorzListWidget*>(GetWindowWidget(hwnd)))
{
}

bool CHorzListBox::IsValid() const
{
    return m_widget != nullptr;
}

int CHorzListBox::AddString(const std::string& text)
{
    if (!m_widget || !m_widget->IsSorted())
        return InsertString(-1, text);
    // After the lines that sort before it or equal to it.
    int at = 0;
    // The scan stops at the first greater line, so it relies on the lines being in order already.
    // InsertString takes any valid index even in a sorted list and does not restore that order.
    while (at < m_widget->count() &&
           CompareNoCase(m_widget->item(at)->text().toStdString(), text) <= 0)
        ++at;
    return InsertString(at, text);
}

int CHorzListBox::InsertString(int index, const std::string& text)
{
    if (!m_widget || index < -1 || index > m_widget->count())
        return LB_ERR;
    const int at = index < 0 ? m_widget->count() : index;
    m_widget->insertItem(at, QString::fromStdString(text));
    m_widget->OnInserted(at);
    return at;
}

int CHorzListBox::DeleteString(int index)
{
    if (!m_widget || index < 0 || index >= m_widget->count())
        return LB_ERR;
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete m_widget->takeItem(index);
    m_widget->OnDeleted(index);
    return m_widget->count();
}

void CHorzListBox::ResetContent()
{
    if (!m_widget)
        return;
    m_widget->clear();
    m_widget->OnReset();
}

BOOL CHorzListBox::SetTabStops(const std::vector<int>& positions)
{
    return m_widget ? m_widget->SetTabStops(positions) : FALSE;
}

int CHorzListBox::GetHorizontalExtent() const
{
    return m_widget ? m_widget->m_extent : 0;
}

std::vector<int> CHorzListBox::GetItemWidths() const
{
    return m_widget ? m_widget->m_widths : std::vector<int>();
}

std::vector<int> CHorzListBox::GetTabStops() const
{
    return m_widget ? m_widget->m_tabStops : std::vector<int>();
}
