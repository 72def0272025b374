// The report lists of the centre's pages (a list view in report style with full-row
// selection) over a tree widget without branches. Rows may carry an object they own.
#pragma once

#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

class CReportRow : public QTreeWidgetItem
{
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The row's item data, freed with the row.
    std::shared_ptr<void> data;
};

// A list for a dialog template's custom control.
QTreeWidget* MakeReportList(QWidget* parent);
void SetReportColumns(QTreeWidget* list, const std::vector<std::pair<std::string, int>>& columns);
CReportRow* AppendReportRow(QTreeWidget* list, const std::vector<std::string>& texts);
CReportRow* ReportRowAt(QTreeWidget* list, int index);
// The rows selected, in list order.
std::vector<int> SelectedReportRows(QTreeWidget* list);
