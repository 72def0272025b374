// The list control's rows and columns as the Qt model its views show. Inside the layer
// only: the control's source files share it.
#pragma once

#include "platform/ui/ListCtrl.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <string>
#include <vector>

namespace ListCtrlParts
{
struct CColumn
{
    std::string header;
    int format = LVCFMT_LEFT;
    int width = 0;
    EHeaderArrow arrow = EHeaderArrow::None;
};

// texts may be shorter than the column list: data() shows a missing cell as empty text.
struct CRow
{
    std::vector<std::string> texts;
    QIcon image;
    LPARAM data = 0;
    bool selected = false;
};
} // namespace ListCtrlParts

// The rows and columns, shown by the view; the selection is kept per row so that it
// outlasts the view.
class CListCtrl::CModel : public QAbstractTableModel
{
  public:
    explicit CModel(CListCtrl& owner) : m_owner(owner) {}
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;

    // The table is flat: a valid parent is a cell, and cells have no children, so the tree view
    // finds nothing to expand.
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        // At least one column is reported, so rows still have a first cell before any column is
        // added. Code that indexes columns therefore has to check its size: column 0 may exist
        // here but not there.
        return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(columns.size()));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
            return {};
        const ListCtrlParts::CRow& row = rows[static_cast<size_t>(index.row())];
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
            // The owner is asked each time a view wants a colour, so nothing is cached here. An
            // invalid colour becomes an empty variant, which leaves the view its own default.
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
        const ListCtrlParts::CColumn& c = columns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole)
            return QString::fromStdString(c.header);
        if (role == Qt::TextAlignmentRole)
            return c.format & LVCFMT_RIGHT ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                           : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        if (role == Qt::DecorationRole && c.arrow != EHeaderArrow::None)
        {
            // With no image set for the direction the section gets no decoration, and the header
            // then paints it without an arrow.
            const QImage& image = c.arrow == EHeaderArrow::Ascending ? ascending : descending;
            if (!image.isNull())
                return QIcon(QPixmap::fromImage(image));
        }
        return {};
    }

    // Makes the views read everything again. A reset empties Qt's selection model but not the
    // selected flags in the rows, from which PushSelection can restore it.
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    void HeaderChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }
    void RowChanged(int row)
    {
        // The range covers the whole row: with three columns it runs from 0 to 2.
        emit dataChanged(index(row, 0), index(row, std::max(0, columnCount({}) - 1)));
    }
    // The vector may change only between the begin and end calls, or the views' indexes no longer
    // match the rows. Valid positions are 0 to rows.size(); the size itself appends. mark keeps
    // its number.
    void Insert(int at, ListCtrlParts::CRow row)
    {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
    }
    void Remove(int at)
    {
        // The position must be that of an existing row; nothing here checks it.
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }

    std::vector<ListCtrlParts::CColumn> columns;
    std::vector<ListCtrlParts::CRow> rows;
    // Row number of the selection mark, -1 for none. TakeMark sets it from the view's current row,
    // and PushSelection makes it the current row again.
    int mark = -1;
    // While the control writes the selection into the view (no user's change).
    bool pushing = false;
    QMetaObject::Connection viewGone;
    QImage ascending;
    QImage descending;

  private:
    CListCtrl& m_owner;
};
