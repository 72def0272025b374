/*
 * Makes a tree widget behave as a flat table and gives the pages access to its rows by index.
 * Columns should be set before rows are added, and the rows belong to the list, which deletes them
 * together with the data they carry.
 */
#include "companions/procs/ReportList.h"

#include <QHeaderView>

#include <algorithm>

QTreeWidget* MakeReportList(QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    return list;
}

void SetReportColumns(QTreeWidget* list, const std::vector<std::pair<std::string, int>>& columns)
{
    QStringList labels;
    for (const auto& c : columns)
        labels << QString::fromStdString(c.first);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(labels);
    // The widths come after the column count, since a column must exist before it can be sized.
    for (size_t i = 0; i < columns.size(); ++i)
        list->setColumnWidth(static_cast<int>(i), columns[i].second);
}

CReportRow* AppendReportRow(QTreeWidget* list, const std::vector<std::string>& texts)
{
    // Constructing the row with the list as parent already appends it, so no separate insertion is
    // needed.
    auto* row = new CReportRow(list);
    for (size_t i = 0; i < texts.size(); ++i)
        row->setText(static_cast<int>(i), QString::fromStdString(texts[i]));
    return row;
}

CReportRow* ReportRowAt(QTreeWidget* list, int index)
{
    // The cast is unchecked: it relies on the list's top-level items having been made by
    // AppendReportRow.
    return index >= 0 && index < list->topLevelItemCount()
               ? static_cast<CReportRow*>(list->topLevelItem(index))
               : nullptr;
}

std::vector<int> SelectedReportRows(QTreeWidget* list)
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems())
        rows.push_back(list->indexOfTopLevelItem(item));
    // Qt does not promise the selection in row order, so the indexes are sorted upwards.
    std::sort(rows.begin(), rows.end());
    return rows;
}
