/*
 * Asks the host for the bucket lengths of a hash table and lists them with their sum. OnInitDialog
 * fills the drop-down list from HASH_TABLES, keeping the table id as item data, and connects the
 * controls. A choice there runs OnTableChosen, which fetches the counts through the document and
 * rebuilds the list. A click on the check box takes a longer way: it is sent to the dialog as
 * WM_COMMAND and arrives in OnCommand.
 */
#include "console/panes/dialogs/HashDispersionDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <cstdio>

namespace
{
void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_HASH_DISPERSION))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane - Hash Dispersion";
    t.width = 320;
    t.height = 420;
    CControlTemplate tables = DropDownControl(IDC_HASH_TABLES, {}, 12, 34, 296);
    CControlTemplate buckets = ReportListControl(IDC_HASH_BUCKETS, 12, 70, 296, 240);
    CControlTemplate total = EditControl(IDC_HASH_TOTAL, 12, 320, 296, false, true);
    CControlTemplate showEmpty =
        CheckBoxControl(IDC_HASH_SHOW_EMPTY, "Show empty buckets", 12, 352, 180);
    // Close is the default button and carries IDCANCEL, so Enter closes the dialog.
    t.controls = {LabelControl(IDC_HASH_LIST_LABEL, "Choose a list:", 12, 10, 296),
                  tables,
                  buckets,
                  total,
                  showEmpty,
                  {IDCANCEL, EControlKind::DefPushButton, "Close", 228, 382, 80, 28}};
    RegisterDialogTemplate(IDD_HASH_DISPERSION, t);
}

std::string TotalText(long long total)
{
    // The 13 characters of the prefix and at most 20 of a long long fit well within 64.
    char text[64];
    std::snprintf(text, sizeof text, "Total count: %lld", total);
    return text;
}
} // namespace

CHashDispersionDlg::CHashDispersionDlg(CQuillorvaneDoc& doc, HWND parent)
    : CConsoleDialog(IDD_HASH_DISPERSION, RegisterTemplate, parent), m_doc(doc)
{
}

void CHashDispersionDlg::OnInitDialog()
{
    if (auto* list = Control<QTreeWidget>(IDC_HASH_BUCKETS))
    {
        list->setColumnCount(2);
        list->setHeaderLabels({"Bucket", "Count"});
        list->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The client width is known before the list is first laid out.
        const int width = list->contentsRect().width() / 2 - 20;
        // Both columns get half the inner width less 20: an inner width of 296 gives 128 each and
        // leaves 40 free.
        list->setColumnWidth(0, width);
        list->setColumnWidth(1, width);
    }
    if (auto* tables = Control<QComboBox>(IDC_HASH_TABLES))
    {
        for (const CHashTableEntry& entry : HASH_TABLES)
            tables->addItem(entry.name, QVariant(static_cast<int>(entry.tableId)));
        // Nothing is chosen: the list stays empty until the user picks a table.
        tables->setCurrentIndex(-1);
        // Connected only after the list is filled and reset: the first item added makes itself
        // current, which would otherwise query the host before the user has chosen.
        QObject::connect(tables, &QComboBox::currentIndexChanged,
                         [this](int entry) { OnTableChosen(entry); });
    }
    if (auto* box = Control<QCheckBox>(IDC_HASH_SHOW_EMPTY))
    {
        box->setChecked(m_bShowEmpty != FALSE);
        // The handler captures the window handle by value. It listens to clicked, which a user's
        // click raises but setChecked does not, so setting the box in code sends no command.
        const HWND dialog = m_hwnd;
        QObject::connect(box, &QCheckBox::clicked,
                         [dialog]
                         {
                             SendMessage(
                                 dialog, WM_COMMAND, MAKEWPARAM(IDC_HASH_SHOW_EMPTY, BN_CLICKED),
                                 static_cast<LPARAM>(GetDlgItem(dialog, IDC_HASH_SHOW_EMPTY)));
                         });
    }
}

BOOL CHashDispersionDlg::OnCommand(WORD id)
{
    switch (id)
    {
    case IDOK:
    case IDCANCEL:
        End(id);
        return TRUE;
    case IDC_HASH_SHOW_EMPTY:
        OnShowEmpty();
        return TRUE;
    default:
        return FALSE;
    }
}

void CHashDispersionDlg::OnTableChosen(int entry)
{
    auto* tables = Control<QComboBox>(IDC_HASH_TABLES);
    auto* list = Control<QTreeWidget>(IDC_HASH_BUCKETS);
    // An index of -1, which a cleared choice gives, leaves the list and the total as they are.
    if (!tables || !list || entry < 0 || entry >= tables->count())
        return;
    // One count per bucket; the position in the vector is the bucket number.
    std::vector<LONG> counts;
    // A host that knows no such table, or fails, gives no buckets: the list stays empty.
    if (!m_doc.DiagEnumHashDisp(tables->itemData(entry).toInt(), counts))
        counts.clear();
    list->clear();
    // Wider than the single counts, so that the sum of many LONG values does not overflow.
    long long total = 0;
    QList<QTreeWidgetItem*> rows;
    // Counts of 3, 0 and 2 give the rows 0, 1 and 2 and a total of 5; a bucket with 0 keeps its
    // row.
    for (size_t bucket = 0; bucket < counts.size(); ++bucket)
    {
        auto* row = new QTreeWidgetItem(
            QStringList{QString::number(bucket), QString::number(counts[bucket])});
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
        total += counts[bucket];
    }
    // The rows are added in one go and belong to the list from here on; the next clear deletes
    // them.
    list->addTopLevelItems(rows);
    // Also written when the host gave no counts: the total then reads 0 and not the sum of the
    // table before.
    SetWindowText(GetDlgItem(m_hwnd, IDC_HASH_TOTAL), TotalText(total));
}

void CHashDispersionDlg::OnShowEmpty()
{
    MessageBox(m_hwnd, "Not implemented!", "Quillorvane", MB_OK);
    if (auto* box = Control<QCheckBox>(IDC_HASH_SHOW_EMPTY))
        box->setChecked(true);
    m_bShowEmpty = TRUE;
}
