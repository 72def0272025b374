/*
 * Draws the control's rows either as a report, with a header that places its own sort arrow, or as
 * icons in a second view laid over the report. Both views share one model and one selection model;
 * the icon view is made when first needed and afterwards only hidden. The lasting selection is
 * kept in the model's rows: PushSelection copies it to the selection model, and PullSelection
 * copies the user's changes back and reports them to the owner. The model's pushing flag keeps the
 * first from setting off the second.
 */
#include "platform/ui/ListCtrlViews.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>

namespace
{
// The header: the sort arrow stands right of the text (of a right-aligned text, at the
// right edge with the text moved left of it).
class CArrowHeader : public QHeaderView
{
  public:
    explicit CArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  protected:
    // A section without an arrow is left to Qt. Otherwise the style draws the background and the
    // label in two steps, so that the label can be narrowed to make room for the arrow.
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override
    {
        const QVariant decoration =
            model()->headerData(logical, Qt::Horizontal, Qt::DecorationRole);
        if (decoration.isNull())
        {
            QHeaderView::paintSection(painter, rect, logical);
            return;
        }
        QStyleOptionHeader opt;
        initStyleOptionForIndex(&opt, logical);
        opt.rect = rect;
        // The style would draw the icon itself as part of the label, and the arrow would appear
        // twice.
        opt.icon = QIcon();
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
        const QPixmap arrow = decoration.value<QIcon>().pixmap(32, 32);
        // The size in layout units, not in pixels: on a screen with scale 2 a pixmap of 64 pixels
        // takes up 32.
        const QSize size = arrow.deviceIndependentSize().toSize();
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        QStyleOptionHeader label = opt;
        int x = 0;
        if (opt.textAlignment & Qt::AlignRight)
        {
            // QRect::right() is the last column inside the rectangle, hence the + 1. For a section
            // from 0 to 99, a margin of 4 and an arrow 8 wide, x is 88: the arrow covers 88 to 95
            // and the label ends at 84.
            x = rect.right() - margin - size.width() + 1;
            label.rect.setRight(x - margin);
        }
        else
        {
            const int text = opt.fontMetrics.horizontalAdvance(opt.text);
            // The arrow follows the text but never leaves the section. With the section 0 to 99,
            // margin 4 and arrow width 8, a text of 30 puts it at 38; a text of 120 would put it
            // at 128, so it stops at 88 and the label ends at 87.
            x = std::min(rect.left() + 2 * margin + text, rect.right() - margin - size.width() + 1);
            label.rect.setRight(x - 1);
        }
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        painter->drawPixmap(x, rect.top() + (rect.height() - size.height()) / 2, arrow);
    }
};
} // namespace

// Return and the keypad's Enter give the same code, so the owner cannot tell them apart. On 0 the
// view's key handler skips the owner and handles the key itself.
int ListKey(int qtKey)
{
    static const struct
    {
        int qt;
        int list;
    } keys[] = {{Qt::Key_Return, LVKEY_RETURN}, {Qt::Key_Enter, LVKEY_RETURN},
                {Qt::Key_Menu, LVKEY_APPS},     {Qt::Key_F1, LVKEY_F1},
                {Qt::Key_F10, LVKEY_F10},       {Qt::Key_Delete, LVKEY_DELETE}};
    for (const auto& k : keys)
        if (k.qt == qtKey)
            return k.list;
    return 0;
}

// The icon, small-icon and list styles: the first cell and image of each row, arranged in
// rows (icons) or in columns (list). It lies over the report view and covers it whole.
class CListCtrl::CIconView : public CItemView<QListView>
{
  public:
    CIconView(CListCtrl& owner, QWidget* parent) : CItemView<QListView>(owner, parent)
    {
        setMovement(QListView::Static);
        setUniformItemSizes(false);
        setSelectionRectVisible(true);
    }

    // Lays the rows out for the style (LVS_ICON, LVS_SMALLICON or LVS_LIST).
    void ApplyStyle(DWORD style, int imageSize)
    {
        // The type is one value within the mask, not a set of flags, so it is compared whole.
        const DWORD type = style & LVS_TYPEMASK;
        const QFontMetrics metrics(font());
        setIconSize(QSize(imageSize, imageSize));
        setWrapping(true);
        setWordWrap(type == LVS_ICON);
        setTextElideMode(Qt::ElideRight);
        if (type == LVS_ICON)
        {
            // Labels under their icons, in a grid wide enough for a few words.
            setViewMode(QListView::IconMode);
            // Set after the view mode, which brings a default flow of its own.
            setFlow(QListView::LeftToRight);
            // The height leaves room for two lines of label. With images of 32 and a line height
            // of 15 a cell is 96 by 78; with images of 64 the width grows to 112.
            setGridSize(QSize(std::max(96, imageSize + 48), imageSize + 2 * metrics.height() + 16));
        }
        else
        {
            setViewMode(QListView::ListMode);
            setFlow(type == LVS_LIST ? QListView::TopToBottom : QListView::LeftToRight);
            // An empty grid size lets the list style place items by their own sizes, with the
            // spacing below between them.
            setGridSize(type == LVS_LIST ? QSize() : SmallIconCell(imageSize, metrics));
            setSpacing(type == LVS_LIST ? 2 : 0);
        }
        // Arranged again whenever the window's size changes (a list always is); icons without
        // automatic arrangement stay where they were put.
        setResizeMode(type == LVS_LIST || (style & LVS_AUTOARRANGE) ? QListView::Adjust
                                                                    : QListView::Fixed);
        doItemsLayout();
    }

  private:
    // Small icons stand in rows of cells as wide as the widest label (within reason).
    QSize SmallIconCell(int imageSize, const QFontMetrics& metrics) const
    {
        // Every row's first text is measured, so the cost grows with the number of rows.
        int widest = 0;
        if (model())
            for (int r = 0; r < model()->rowCount({}); ++r)
                widest = std::max(
                    widest, metrics.horizontalAdvance(model()->index(r, 0).data().toString()));
        // A widest label of 100 with images of 16 and a line height of 15 gives 132 by 22. A label
        // of 400 counts as 240, and no rows at all count as 60.
        return QSize(std::clamp(widest, 60, 240) + imageSize + 16,
                     std::max(imageSize, metrics.height()) + 6);
    }
};

CListCtrl::CView::CView(CListCtrl& owner, QWidget* parent) : CItemView<QTreeView>(owner, parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the tree view measure one row for all of them, so all rows must be equally high.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setHeader(new CArrowHeader(this));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

// Hides the base's Forget, which is not virtual: it has to be called on a CView, or the icon view
// would keep its pointer to the control.
void CListCtrl::CView::Forget()
{
    CItemView<QTreeView>::Forget();
    if (m_icons)
        m_icons->Forget();
}

void CListCtrl::CView::ApplyStyle(DWORD style, int imageSize)
{
    setIconSize(QSize(imageSize, imageSize));
    if ((style & LVS_TYPEMASK) == LVS_REPORT)
    {
        if (m_icons)
        {
            // Read before hiding, which takes the focus away. The proxy must be gone before
            // setFocus, or the focus would be sent on to the hidden icon view.
            const bool focused = m_icons->hasFocus();
            setFocusProxy(nullptr);
            m_icons->hide();
            if (focused)
                setFocus();
        }
        return;
    }
    // hasFocus follows the focus proxy, so this is also true when an icon view already shown has
    // the focus.
    const bool focused = hasFocus();
    if (!m_icons && m_owner)
    {
        m_icons = new CIconView(*m_owner, this);
        // The order matters: setModel gives the view a new selection model of its own, which the
        // next call replaces with the shared one.
        m_icons->setModel(model());
        m_icons->setSelectionModel(selectionModel());
    }
    if (!m_icons)
        return;
    // The size comes first, because the layout in ApplyStyle wraps the items to it. rect() takes
    // in the report's header, so that is covered too.
    m_icons->setGeometry(rect());
    m_icons->ApplyStyle(style, imageSize);
    m_icons->show();
    m_icons->raise();
    setFocusProxy(m_icons);
    if (focused)
        m_icons->setFocus();
}

QAbstractItemView* CListCtrl::CView::Shown()
{
    // isHidden tells whether the view itself was hidden; isVisible would also be false while the
    // window around it is not yet shown.
    return m_icons && !m_icons->isHidden() ? static_cast<QAbstractItemView*>(m_icons)
                                           : static_cast<QAbstractItemView*>(this);
}

bool CListCtrl::CView::ShowsIcons() const
{
    return m_icons && !m_icons->isHidden();
}

void CListCtrl::CView::ReleaseModel()
{
    if (m_icons)
        m_icons->setModel(nullptr);
    setModel(nullptr);
}

void CListCtrl::CView::PushSelection()
{
    if (!m_owner || !selectionModel())
        return;
    // The calls below emit their signals at once. While the flag is set PullSelection and TakeMark
    // return early, so the rows and the mark are not overwritten and the owner gets no change
    // events.
    m_owner->m_model->pushing = true;
    QItemSelection selection;
    const auto& rows = m_owner->m_model->rows;
    // Rows are selected across all columns, since isRowSelected, used in PullSelection, is true
    // only for a whole row.
    const int last = std::max(0, model()->columnCount({}) - 1);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].selected)
        {
            const int r = static_cast<int>(i);
            selection.select(model()->index(r, 0), model()->index(r, last));
        }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    const int mark = m_owner->m_model->mark;
    // NoUpdate moves the current row without touching the selection just set. A mark of -1, or one
    // past the last row, gives an invalid index and so no current row.
    selectionModel()->setCurrentIndex(mark >= 0 ? model()->index(mark, 0) : QModelIndex(),
                                      QItemSelectionModel::NoUpdate);
    m_owner->m_model->pushing = false;
}

void CListCtrl::CView::PullSelection()
{
    if (!m_owner || m_owner->m_model->pushing)
        return;
    auto& rows = m_owner->m_model->rows;
    // All rows are updated before the first event goes out, so a handler that looks at other rows
    // finds the finished selection.
    std::vector<int> changed;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const bool now = selectionModel()->isRowSelected(static_cast<int>(i), QModelIndex());
        if (rows[i].selected != now)
        {
            rows[i].selected = now;
            changed.push_back(static_cast<int>(i));
        }
    }
    if (m_owner->m_events)
        for (int row : changed)
            m_owner->m_events->OnItemChanged(row);
}

bool CListCtrl::CView::event(QEvent* event)
{
    // Mouse, wheel and key events derive from QInputEvent; others, such as paint and resize, still
    // reach the tree view.
    if (ShowsIcons() && (dynamic_cast<QInputEvent*>(event) != nullptr))
    {
        event->ignore();
        return false;
    }
    return CItemView<QTreeView>::event(event);
}

void CListCtrl::CView::resizeEvent(QResizeEvent* event)
{
    CItemView<QTreeView>::resizeEvent(event);
    // Done while the icon view is hidden as well, so it keeps the report's size.
    if (m_icons)
        m_icons->setGeometry(rect());
}
