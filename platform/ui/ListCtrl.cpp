#include "platform/ui/ListCtrl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QTreeView>

#include <algorithm>
#include <numeric>

namespace
{
struct CColumn
{
    std::string header;
    int format = LVCFMT_LEFT;
    int width = 0;
    EHeaderArrow arrow = EHeaderArrow::None;
};

struct CRow
{
    std::vector<std::string> texts;
    QIcon image;
    LPARAM data = 0;
    bool selected = false;
};
} // namespace

// The rows and columns, shown by the view; the selection is kept per row so that it
// outlasts the view.
class CListCtrl::CModel : public QAbstractTableModel
{
  public:
    explicit CModel(CListCtrl& owner) : m_owner(owner) {}
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(columns.size()));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
            return {};
        const CRow& row = rows[static_cast<size_t>(index.row())];
        switch (role)
        {
        case Qt::DisplayRole:
            return static_cast<size_t>(index.column()) < row.texts.size()
                       ? QString::fromStdString(row.texts[static_cast<size_t>(index.column())])
                       : QString();
        case Qt::DecorationRole:
            return index.column() == 0 && !row.image.isNull() ? QVariant(row.image) : QVariant();
        case Qt::TextAlignmentRole:
            return static_cast<size_t>(index.column()) < columns.size() &&
                           columns[static_cast<size_t>(index.column())].format & LVCFMT_RIGHT
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
        case Qt::BackgroundRole:
        {
            const CListRowColors colors = m_owner.GetRowColors(index.row());
            const QColor& c = role == Qt::ForegroundRole ? colors.text : colors.background;
            return c.isValid() ? QVariant(c) : QVariant();
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(columns.size()))
            return {};
        const CColumn& c = columns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole)
            return QString::fromStdString(c.header);
        if (role == Qt::TextAlignmentRole)
            return c.format & LVCFMT_RIGHT ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                           : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        if (role == Qt::DecorationRole && c.arrow != EHeaderArrow::None)
        {
            const QImage& image = c.arrow == EHeaderArrow::Ascending ? ascending : descending;
            if (!image.isNull())
                return QIcon(QPixmap::fromImage(image));
        }
        return {};
    }

    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    void HeaderChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }
    void RowChanged(int row)
    {
        emit dataChanged(index(row, 0), index(row, std::max(0, columnCount({}) - 1)));
    }
    void Insert(int at, CRow row)
    {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
    }
    void Remove(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }

    std::vector<CColumn> columns;
    std::vector<CRow> rows;
    int mark = -1;
    // While the control writes the selection into the view (no user's change).
    bool pushing = false;
    QMetaObject::Connection viewGone;
    QImage ascending;
    QImage descending;

  private:
    CListCtrl& m_owner;
};

// The header: the sort arrow stands right of the text (of a right-aligned text, at the
// right edge with the text moved left of it).
class CArrowHeader : public QHeaderView
{
  public:
    explicit CArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  protected:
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
        opt.icon = QIcon();
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
        const QPixmap arrow = decoration.value<QIcon>().pixmap(32, 32);
        const QSize size = arrow.deviceIndependentSize().toSize();
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        QStyleOptionHeader label = opt;
        int x = 0;
        if (opt.textAlignment & Qt::AlignRight)
        {
            x = rect.right() - margin - size.width() + 1;
            label.rect.setRight(x - margin);
        }
        else
        {
            const int text = opt.fontMetrics.horizontalAdvance(opt.text);
            x = std::min(rect.left() + 2 * margin + text, rect.right() - margin - size.width() + 1);
            label.rect.setRight(x - 1);
        }
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
        painter->drawPixmap(x, rect.top() + (rect.height() - size.height()) / 2, arrow);
    }
};

namespace
{
// The keys a list hands its owner before it acts on them itself.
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
} // namespace

// What both views of the control do alike: the mouse and the keys reach the owner, and the
// user's current row becomes the selection mark. Both views share one selection model.
template <class TBase> class CListCtrl::CItemView : public TBase
{
  public:
    CItemView(CListCtrl& owner, QWidget* parent) : TBase(parent), m_owner(&owner)
    {
        this->setSelectionBehavior(QAbstractItemView::SelectRows);
        this->setSelectionMode(QAbstractItemView::ExtendedSelection);
        this->setDragEnabled(false);
        this->setContextMenuPolicy(Qt::PreventContextMenu);
    }

    // The control ends before its widget may: it is then forgotten.
    void Forget() { m_owner = nullptr; }

  protected:
    // The user moved the current row (click or key): it becomes the selection mark. Qt
    // also moves its current row by itself (a first row, the focus), which is no mark.
    void TakeMark()
    {
        if (!m_owner || m_owner->m_model->pushing)
            return;
        const QModelIndex current = this->selectionModel()->currentIndex();
        if (current.isValid())
            m_owner->m_model->mark = current.row();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressPos = event->position().toPoint();
        m_pressButton = event->button();
        m_pressRow = this->indexAt(m_pressPos).row();
        if (m_owner && m_owner->m_events && event->button() == Qt::RightButton)
        {
            const QPoint global = event->globalPosition().toPoint();
            m_owner->m_events->OnRightButtonDown({global.x(), global.y()});
            // A right press moves the mark only; the selection stays for the menu.
            return;
        }
        TBase::mousePressEvent(event);
        TakeMark();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool right = event->button() == Qt::RightButton && m_pressButton == Qt::RightButton;
        m_pressButton = Qt::NoButton;
        if (right)
        {
            if (m_owner && m_owner->m_events)
                m_owner->m_events->OnRightClick(this->indexAt(event->position().toPoint()).row());
            return;
        }
        TBase::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_pressButton != Qt::NoButton && m_pressRow >= 0 && m_owner && m_owner->m_events &&
            (event->position().toPoint() - m_pressPos).manhattanLength() >=
                QApplication::startDragDistance())
        {
            const bool right = m_pressButton == Qt::RightButton;
            const int row = m_pressRow;
            m_pressButton = Qt::NoButton;
            m_owner->m_events->OnBeginDrag(row, right);
            return;
        }
        if (m_pressButton != Qt::RightButton)
            TBase::mouseMoveEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const int row = this->indexAt(event->position().toPoint()).row();
        if (event->button() == Qt::LeftButton && row >= 0 && m_owner && m_owner->m_events)
        {
            m_owner->m_events->OnDoubleClick(row);
            return;
        }
        TBase::mouseDoubleClickEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = ListKey(event->key());
        if (key && m_owner && m_owner->m_events &&
            m_owner->m_events->OnKeyDown(key, (event->modifiers() & Qt::ShiftModifier) != 0))
            return;
        TBase::keyPressEvent(event);
        TakeMark();
    }

    CListCtrl* m_owner;

  private:
    QPoint m_pressPos;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    int m_pressRow = -1;
};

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
            setFlow(QListView::LeftToRight);
            setGridSize(QSize(std::max(96, imageSize + 48), imageSize + 2 * metrics.height() + 16));
        }
        else
        {
            setViewMode(QListView::ListMode);
            setFlow(type == LVS_LIST ? QListView::TopToBottom : QListView::LeftToRight);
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
        int widest = 0;
        if (model())
            for (int r = 0; r < model()->rowCount({}); ++r)
                widest = std::max(
                    widest, metrics.horizontalAdvance(model()->index(r, 0).data().toString()));
        return QSize(std::clamp(widest, 60, 240) + imageSize + 16,
                     std::max(imageSize, metrics.height()) + 6);
    }
};

// The widget: a tree view without branches (report view); in the other styles the icon
// view covers it, and the focus goes there.
class CListCtrl::CView : public CItemView<QTreeView>
{
  public:
    CView(CListCtrl& owner, QWidget* parent) : CItemView<QTreeView>(owner, parent)
    {
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setHeader(new CArrowHeader(this));
        header()->setStretchLastSection(false);
        header()->setSectionsMovable(false);
    }

    void Forget()
    {
        CItemView<QTreeView>::Forget();
        if (m_icons)
            m_icons->Forget();
    }

    // Shows the rows in the style; the selection is the same in every style.
    void ApplyStyle(DWORD style, int imageSize)
    {
        setIconSize(QSize(imageSize, imageSize));
        if ((style & LVS_TYPEMASK) == LVS_REPORT)
        {
            if (m_icons)
            {
                const bool focused = m_icons->hasFocus();
                setFocusProxy(nullptr);
                m_icons->hide();
                if (focused)
                    setFocus();
            }
            return;
        }
        const bool focused = hasFocus();
        if (!m_icons && m_owner)
        {
            m_icons = new CIconView(*m_owner, this);
            m_icons->setModel(model());
            m_icons->setSelectionModel(selectionModel());
        }
        if (!m_icons)
            return;
        m_icons->setGeometry(rect());
        m_icons->ApplyStyle(style, imageSize);
        m_icons->show();
        m_icons->raise();
        setFocusProxy(m_icons);
        if (focused)
            m_icons->setFocus();
    }

    // The view the user sees now.
    QAbstractItemView* Shown()
    {
        return m_icons && !m_icons->isHidden() ? static_cast<QAbstractItemView*>(m_icons)
                                               : static_cast<QAbstractItemView*>(this);
    }
    bool ShowsIcons() const { return m_icons && !m_icons->isHidden(); }

    // Before the model goes: the icon view lets go of it first.
    void ReleaseModel()
    {
        if (m_icons)
            m_icons->setModel(nullptr);
        setModel(nullptr);
    }

    // Copies the control's selection into the (shared) selection model.
    void PushSelection()
    {
        if (!m_owner || !selectionModel())
            return;
        m_owner->m_model->pushing = true;
        QItemSelection selection;
        const auto& rows = m_owner->m_model->rows;
        const int last = std::max(0, model()->columnCount({}) - 1);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].selected)
            {
                const int r = static_cast<int>(i);
                selection.select(model()->index(r, 0), model()->index(r, last));
            }
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        const int mark = m_owner->m_model->mark;
        selectionModel()->setCurrentIndex(mark >= 0 ? model()->index(mark, 0) : QModelIndex(),
                                          QItemSelectionModel::NoUpdate);
        m_owner->m_model->pushing = false;
    }

    // The user changed the selection: the rows learn it.
    void PullSelection()
    {
        if (!m_owner || m_owner->m_model->pushing)
            return;
        auto& rows = m_owner->m_model->rows;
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

  protected:
    // Under the icon view the report view takes no input: what the icon view leaves goes on
    // to the window's parent, not here.
    bool event(QEvent* event) override
    {
        if (ShowsIcons() && (dynamic_cast<QInputEvent*>(event) != nullptr))
        {
            event->ignore();
            return false;
        }
        return CItemView<QTreeView>::event(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        CItemView<QTreeView>::resizeEvent(event);
        if (m_icons)
            m_icons->setGeometry(rect());
    }

  private:
    CIconView* m_icons = nullptr;
};

CListCtrl::CListCtrl() : m_model(std::make_unique<CModel>(*this)) {}

CListCtrl::~CListCtrl()
{
    DestroyWidget();
}

void CListCtrl::DestroyWidget()
{
    if (CView* view = m_view)
    {
        DetachWidget();
        view->ReleaseModel();
        delete view;
    }
}

QWidget* CListCtrl::Create(QWidget* parent)
{
    DestroyWidget();
    m_view = new CView(*this, parent);
    // The widget may go with its parent: the control then forgets it.
    m_model->viewGone = QObject::connect(m_view, &QObject::destroyed, [this] { m_view = nullptr; });
    m_view->setModel(m_model.get());
    m_view->header()->setSectionsClickable(m_headerClickable);
    m_view->setIconSize(QSize(m_imageSize, m_imageSize));
    for (size_t i = 0; i < m_model->columns.size(); ++i)
        m_view->setColumnWidth(static_cast<int>(i), m_model->columns[i].width);
    m_view->setStyleSheet(m_gridLines ? "QTreeView::item { border-right: 1px solid #d0d0d0;"
                                        " border-bottom: 1px solid #d0d0d0; }"
                                      : QString());
    QObject::connect(m_view->header(), &QHeaderView::sectionClicked,
                     [this](int section)
                     {
                         if (m_headerClickable && m_events)
                             m_events->OnColumnClick(section);
                     });
    QObject::connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [view = m_view] { view->PullSelection(); });
    m_view->PushSelection();
    m_view->ApplyStyle(m_style, m_imageSize);
    return m_view;
}

void CListCtrl::SetStyle(DWORD style)
{
    m_style = style;
    if (m_view)
        m_view->ApplyStyle(m_style, m_imageSize);
}

void CListCtrl::ModifyStyle(DWORD remove, DWORD add)
{
    SetStyle((m_style & ~remove) | add);
}

QWidget* CListCtrl::GetWidget() const
{
    return m_view;
}

void CListCtrl::DetachWidget()
{
    if (!m_view)
        return;
    QObject::disconnect(m_model->viewGone);
    m_view->Forget();
    m_view = nullptr;
}

int CListCtrl::InsertColumn(int index, const std::string& header, int format, int width)
{
    const int count = static_cast<int>(m_model->columns.size());
    const int at = index < 0 || index > count ? count : index;
    m_model->beginResetModel();
    m_model->columns.insert(m_model->columns.begin() + at, CColumn{header, format, width, {}});
    for (CRow& row : m_model->rows)
        if (static_cast<size_t>(at) <= row.texts.size())
            row.texts.insert(row.texts.begin() + at, std::string());
    m_model->endResetModel();
    if (m_view)
    {
        for (size_t i = 0; i < m_model->columns.size(); ++i)
            m_view->setColumnWidth(static_cast<int>(i), m_model->columns[i].width);
        m_view->PushSelection();
    }
    return at;
}

BOOL CListCtrl::DeleteColumn(int index)
{
    if (index < 0 || index >= static_cast<int>(m_model->columns.size()))
        return FALSE;
    m_model->beginResetModel();
    m_model->columns.erase(m_model->columns.begin() + index);
    for (CRow& row : m_model->rows)
        if (static_cast<size_t>(index) < row.texts.size())
            row.texts.erase(row.texts.begin() + index);
    m_model->endResetModel();
    if (m_view)
        m_view->PushSelection();
    return TRUE;
}

int CListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_model->columns.size());
}

std::string CListCtrl::GetColumnText(int index) const
{
    return index >= 0 && index < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(index)].header
               : std::string();
}

int CListCtrl::GetColumnWidth(int index) const
{
    if (index < 0 || index >= GetColumnCount())
        return 0;
    return m_view ? m_view->columnWidth(index) : m_model->columns[static_cast<size_t>(index)].width;
}

int CListCtrl::GetColumnFormat(int index) const
{
    return index >= 0 && index < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(index)].format
               : LVCFMT_LEFT;
}

void CListCtrl::SetHeaderClickable(BOOL clickable)
{
    m_headerClickable = clickable ? TRUE : FALSE;
    if (m_view)
        m_view->header()->setSectionsClickable(m_headerClickable);
}

void CListCtrl::SetHeaderArrow(int column, EHeaderArrow arrow)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    m_model->columns[static_cast<size_t>(column)].arrow = arrow;
    m_model->HeaderChanged(column, column);
}

EHeaderArrow CListCtrl::GetHeaderArrow(int column) const
{
    return column >= 0 && column < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(column)].arrow
               : EHeaderArrow::None;
}

void CListCtrl::SetArrowImages(const QImage& ascending, const QImage& descending)
{
    m_model->ascending = ascending;
    m_model->descending = descending;
}

void CListCtrl::SetGridLines(BOOL on)
{
    m_gridLines = on ? TRUE : FALSE;
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(m_model->rows.size());
}

int CListCtrl::InsertItem(int index, const std::string& text, LPARAM data)
{
    const int count = GetItemCount();
    if (index < 0)
        return -1;
    const int at = std::min(index, count);
    CRow row;
    row.texts.assign(std::max<size_t>(1, m_model->columns.size()), std::string());
    row.texts[0] = text;
    row.data = data;
    m_model->Insert(at, std::move(row));
    if (m_model->mark >= at)
        ++m_model->mark;
    return at;
}

BOOL CListCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= GetItemCount() || column < 0)
        return FALSE;
    auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    if (static_cast<size_t>(column) >= texts.size())
    {
        if (column >= std::max(1, GetColumnCount()))
            return FALSE;
        texts.resize(static_cast<size_t>(column) + 1);
    }
    texts[static_cast<size_t>(column)] = text;
    m_model->RowChanged(row);
    return TRUE;
}

std::string CListCtrl::GetItemText(int row, int column) const
{
    if (row < 0 || row >= GetItemCount() || column < 0)
        return {};
    const auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)]
                                                      : std::string();
}

BOOL CListCtrl::SetItemData(int row, LPARAM data)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    m_model->rows[static_cast<size_t>(row)].data = data;
    m_model->RowChanged(row);
    return TRUE;
}

LPARAM CListCtrl::GetItemData(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_model->rows[static_cast<size_t>(row)].data : 0;
}

BOOL CListCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    const bool wasSelected = m_model->rows[static_cast<size_t>(row)].selected;
    m_model->Remove(row);
    if (m_model->mark == row)
        m_model->mark = -1;
    else if (m_model->mark > row)
        --m_model->mark;
    if (m_view)
        m_view->PushSelection();
    if (wasSelected && m_events)
        m_events->OnItemChanged(row);
    return TRUE;
}

void CListCtrl::DeleteAllItems()
{
    const bool anySelected = GetSelectedCount() > 0;
    m_model->beginResetModel();
    m_model->rows.clear();
    m_model->mark = -1;
    m_model->endResetModel();
    if (m_view)
        m_view->PushSelection();
    if (anySelected && m_events)
        m_events->OnItemChanged(-1);
}

BOOL CListCtrl::SetItemImage(int row, const QIcon& image)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    m_model->rows[static_cast<size_t>(row)].image = image;
    m_model->RowChanged(row);
    return TRUE;
}

void CListCtrl::SetImageSize(int pixels)
{
    m_imageSize = pixels;
    if (m_view)
        m_view->ApplyStyle(m_style, m_imageSize);
}

int CListCtrl::FindItemData(LPARAM data) const
{
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (m_model->rows[i].data == data)
            return static_cast<int>(i);
    return -1;
}

BOOL CListCtrl::SetItemSelected(int row, BOOL selected)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    CRow& r = m_model->rows[static_cast<size_t>(row)];
    if (r.selected == (selected != FALSE))
        return TRUE;
    r.selected = selected != FALSE;
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        m_events->OnItemChanged(row);
    return TRUE;
}

BOOL CListCtrl::IsItemSelected(int row) const
{
    return row >= 0 && row < GetItemCount() && m_model->rows[static_cast<size_t>(row)].selected;
}

int CListCtrl::GetSelectedCount() const
{
    return static_cast<int>(std::count_if(m_model->rows.begin(), m_model->rows.end(),
                                          [](const CRow& r) { return r.selected; }));
}

std::vector<int> CListCtrl::GetSelectedItems() const
{
    std::vector<int> rows;
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (m_model->rows[i].selected)
            rows.push_back(static_cast<int>(i));
    return rows;
}

void CListCtrl::SelectAll()
{
    std::vector<int> changed;
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (!m_model->rows[i].selected)
        {
            m_model->rows[i].selected = true;
            changed.push_back(static_cast<int>(i));
        }
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        for (int row : changed)
            m_events->OnItemChanged(row);
}

void CListCtrl::ClearSelection()
{
    std::vector<int> changed;
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (m_model->rows[i].selected)
        {
            m_model->rows[i].selected = false;
            changed.push_back(static_cast<int>(i));
        }
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        for (int row : changed)
            m_events->OnItemChanged(row);
}

int CListCtrl::GetSelectionMark() const
{
    return m_model->mark;
}

void CListCtrl::SetSelectionMark(int row)
{
    m_model->mark = row >= 0 && row < GetItemCount() ? row : -1;
    if (m_view)
        m_view->PushSelection();
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, LPARAM param)
{
    if (!compare)
        return FALSE;
    auto& rows = m_model->rows;
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b)
                     { return compare(rows[a].data, rows[b].data, param) < 0; });
    emit m_model->layoutAboutToBeChanged();
    std::vector<CRow> sorted;
    sorted.reserve(rows.size());
    int mark = -1;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (static_cast<int>(order[i]) == m_model->mark)
            mark = static_cast<int>(i);
        sorted.push_back(std::move(rows[order[i]]));
    }
    rows = std::move(sorted);
    m_model->mark = mark;
    emit m_model->layoutChanged();
    if (m_view)
        m_view->PushSelection();
    return TRUE;
}

CListRowColors CListCtrl::GetRowColors(int row) const
{
    CListRowColors colors;
    if (m_events && row >= 0 && row < GetItemCount())
        m_events->OnCustomDraw(row, m_model->rows[static_cast<size_t>(row)].data, colors);
    return colors;
}

int CListCtrl::HitTest(POINT client) const
{
    if (!m_view)
        return -1;
    return m_view->Shown()->indexAt(QPoint(client.x, client.y)).row();
}

BOOL CListCtrl::GetItemRect(int row, RECT* rect) const
{
    if (!m_view || row < 0 || row >= GetItemCount() || !rect)
        return FALSE;
    const QAbstractItemView* shown = m_view->Shown();
    QRect r = shown->visualRect(m_model->index(row, 0));
    // In report view the row spans its cells; the other styles show the first cell only.
    if (!m_view->ShowsIcons())
        for (int c = 1; c < m_model->columnCount({}); ++c)
            r = r.united(shown->visualRect(m_model->index(row, c)));
    *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    return TRUE;
}

BOOL CListCtrl::EnsureVisible(int row)
{
    if (!m_view || row < 0 || row >= GetItemCount())
        return FALSE;
    m_view->Shown()->scrollTo(m_model->index(row, 0));
    return TRUE;
}

POINT CListCtrl::ClientToScreen(POINT client) const
{
    if (!m_view)
        return client;
    const QPoint p = m_view->Shown()->viewport()->mapToGlobal(QPoint(client.x, client.y));
    return {p.x(), p.y()};
}

POINT CListCtrl::ScreenToClient(POINT screen) const
{
    if (!m_view)
        return screen;
    const QPoint p = m_view->Shown()->viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    return {p.x(), p.y()};
}
