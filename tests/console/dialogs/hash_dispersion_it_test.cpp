// The hash-dispersion dialog against a real service: nothing listed until a table is
// chosen, then one row per bucket of that host table (empty ones too) with the host's own
// lengths and their total; tables the host keeps as no hash table give no rows; the
// "Show empty buckets" box stays on.
#include "DialogHostFixture.h"

#include "console/panes/dialogs/HashDispersionDlg.h"
#include "platform/ui/Dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include <numeric>

namespace
{
class HashDispersionTest : public CDialogHostFixture
{
  protected:
    template <class T> T* Control(int id) const
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }

    HWND m_hwnd = 0;
};

TEST_F(HashDispersionTest, EachTableShowsEveryBucketOfTheHostWithItsLength)
{
    // Known contents: three suspended processes, two program files, five rules.
    WriteProcessList("QVSuspended.xml", "Suspended",
                     {Record(101, "C:\\bin\\one.exe", "one.exe"),
                      Record(102, "C:\\bin\\two.exe", "two.exe"),
                      Record(103, "C:\\bin\\three.exe", "three.exe")});
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (const char* rule : {"Office", "Games", "Tools", "Mail", "Web"})
        ASSERT_NO_FATAL_FAILURE(AddHostRule(rule));
    for (const char* name : {"first", "second"})
        ASSERT_EQ(
            0u, m_rules->AddProcImage((Program(name) + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));

    CHashDispersionDlg dialog(*m_doc, 0);
    m_hwnd = dialog.Create();
    ASSERT_NE(0u, m_hwnd);
    EXPECT_EQ("Quillorvane - Hash Dispersion", GetWindowText(m_hwnd));
    EXPECT_EQ("Choose a list:", GetWindowText(GetDlgItem(m_hwnd, IDC_HASH_LIST_LABEL)));
    auto* tables = Control<QComboBox>(IDC_HASH_TABLES);
    auto* list = Control<QTreeWidget>(IDC_HASH_BUCKETS);
    auto* total = Control<QLineEdit>(IDC_HASH_TOTAL);
    ASSERT_TRUE(tables && list && total);
    EXPECT_EQ("Bucket", list->headerItem()->text(0).toStdString());
    EXPECT_EQ("Count", list->headerItem()->text(1).toStdString());
    for (int column : {0, 1})
        EXPECT_TRUE(list->headerItem()->textAlignment(column) & Qt::AlignRight) << column;
    EXPECT_TRUE(total->isReadOnly());
    // Nothing chosen yet: nothing asked of the host.
    EXPECT_EQ(-1, tables->currentIndex());
    EXPECT_EQ(0, list->topLevelItemCount());
    EXPECT_EQ("", total->text().toStdString());

    struct CCase
    {
        const char* entry;
        LONG tableId;
        long long total; // -1: whatever the host holds (its current list)
    };
    const CCase cases[] = {{"CURRENT_LIST", 40, -1},   {"SUSPENDED_LIST", 20, 3},
                           {"EXECUTABLE_LIST", 30, 2}, {"RULE_LIST", 60, -1},
                           {"CREATED_LIST", 41, 0},    {"TERMINAT_LIST", 42, 0}};
    ASSERT_EQ(static_cast<int>(std::size(cases)), tables->count());
    for (int i = 0; i < tables->count(); ++i)
    {
        const CCase& c = cases[i];
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.entry, tables->itemText(i).toStdString());
        EXPECT_EQ(c.tableId, tables->itemData(i).toInt());
        tables->setCurrentIndex(i);

        std::vector<UINT> host;
        m_monitor->GetHashDispersion(static_cast<int>(c.tableId), host);
        ASSERT_EQ(static_cast<int>(host.size()), list->topLevelItemCount());
        for (size_t b = 0; b < host.size(); ++b)
        {
            const QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(b));
            ASSERT_EQ(std::to_string(b), row->text(0).toStdString());
            ASSERT_EQ(std::to_string(host[b]), row->text(1).toStdString()) << b;
            ASSERT_TRUE(row->textAlignment(1) & Qt::AlignRight);
        }
        const long long sum = std::accumulate(host.begin(), host.end(), 0LL);
        EXPECT_EQ("Total count: " + std::to_string(sum), total->text().toStdString());
        if (c.total >= 0)
        {
            EXPECT_EQ(c.total, sum);
        }
        if (c.tableId == 41 || c.tableId == 42)
        {
            EXPECT_TRUE(host.empty()) << "no hash table behind it";
        }
        else
        {
            EXPECT_GT(host.size(), 1u) << "a hash table has buckets";
        }
    }
    // Every rule of the host is in the rule table's buckets, many of which are empty.
    tables->setCurrentIndex(3);
    EXPECT_EQ("Total count: " + std::to_string(m_monitor->GetListCount(60)),
              total->text().toStdString());
    int empty = 0;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        empty += list->topLevelItem(r)->text(1) == "0";
    EXPECT_GT(empty, 0);
}

TEST_F(HashDispersionTest, ShowEmptyBucketsStaysOnAndSaysItIsNotImplemented)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHashDispersionDlg dialog(*m_doc, 0);
    m_hwnd = dialog.Create();
    auto* box = Control<QCheckBox>(IDC_HASH_SHOW_EMPTY);
    ASSERT_NE(nullptr, box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ("Show empty buckets", box->text().toStdString());
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(dialog.m_bShowEmpty);
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Not implemented!", m_boxes.Calls()[0].text);
    // Close ends the dialog.
    auto* close = dynamic_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(m_hwnd, IDCANCEL)));
    ASSERT_NE(nullptr, close);
    EXPECT_EQ("Close", close->text().toStdString());
    close->click();
    EXPECT_FALSE(IsWindow(m_hwnd));
}

TEST_F(HashDispersionTest, AHostThatRefusesGivesNoRowsAndAZeroTotal)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // A read-only session may not read diagnostics: the host refuses, the list stays empty.
    m_doc->Disconnect(TRUE);
    ASSERT_TRUE(m_doc->Connect("", "reader", "rpw", TRUE, FALSE, FALSE));
    ASSERT_FALSE(m_doc->IsWritable());
    CHashDispersionDlg dialog(*m_doc, 0);
    m_hwnd = dialog.Create();
    auto* tables = Control<QComboBox>(IDC_HASH_TABLES);
    ASSERT_NE(nullptr, tables);
    tables->setCurrentIndex(3);
    EXPECT_EQ(0, Control<QTreeWidget>(IDC_HASH_BUCKETS)->topLevelItemCount());
    EXPECT_EQ("Total count: 0", Control<QLineEdit>(IDC_HASH_TOTAL)->text().toStdString());
}
} // namespace
