/*
 * Builds the wizard pages of the configuration check: three pages with a checkable file list and a
 * closing page that asks for confirmation. The list pages share one layout and one base, which
 * fills the rows when the window is made and reads the checks back when the page's data is saved.
 * Each derived page supplies its columns and rows and decides where the checks go: a list of paths
 * for modified and removed files, the records themselves for pending ones.
 */
#include "console/panes/configcheck/CfgCheckPages.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/wizards/PropertySheetEx.h"
#include "console/panes/wizards/WizardIds.h"

#include <QLabel>
#include <QTreeWidget>

namespace
{
constexpr int PAGE_WIDTH = 470;
constexpr int PAGE_HEIGHT = 260;

CControlTemplate WrappedText(int id, const char* text, int y, int height)
{
    // The text is copied into the lambda, which may run long after this call has returned, when
    // the page's window is made.
    return CustomControl(id, "Static", 0, y, PAGE_WIDTH, height,
                         [text = std::string(text)](QWidget* parent) -> QWidget*
                         {
                             auto* label = new QLabel(QString::fromStdString(text), parent);
                             label->setWordWrap(true);
                             label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                             return label;
                         });
}

void RegisterListPage(UINT id, const char* text)
{
    // Templates are shared by id, so a second page object with the same id finds the first one's
    // layout and text.
    if (HasDialogTemplate(id))
        return;
    CDialogTemplate t;
    t.width = PAGE_WIDTH;
    t.height = PAGE_HEIGHT;
    // The list ends at 48 + 170 = 218, which leaves 10 above the buttons; they end at 254 of the
    // page's 260.
    CControlTemplate list = ReportListControl(IDC_CFG_LIST, 0, 48, PAGE_WIDTH, 170, true);
    t.controls = {WrappedText(IDC_CFG_TEXT, text, 0, 44),
                  list,
                  {IDC_CFG_SELECT_ALL, EControlKind::PushButton, "Select All", 0, 228, 90, 26},
                  {IDC_CFG_CLEAR_ALL, EControlKind::PushButton, "Clear All", 100, 228, 90, 26}};
    RegisterDialogTemplate(id, t);
}

const char* const MODIFIED_TEXT = "The following files has been modified. Please select the files "
                                  "that you want to be allowed to run.";
const char* const REPLACE_TEXT =
    "The following files will be replaced the next time the computer is restarted. Please "
    "select the files that you want to be allowed to run.";
const char* const DELETED_TEXT =
    "The following files have been registered previously, but does not exist on disk anymore. "
    "Do you want Quillorvane to remove this/these file(s) from the list of registered files?";
const char* const FINISH_TEXT = "This is the end of the configuration check.";
const char* const FINISH_QUESTION =
    "Are you sure that you have selected the correct files to be updated?\n\nWhen you press "
    "the Finish button, Quillorvane will update the information for all selected files. This "
    "operation cannot be undone.";
} // namespace

// The rows cannot be filled here, because FillList of the derived page is not yet reachable from a
// base constructor. They wait for OnInitDialog.
CCfgListPage::CCfgListPage(UINT templateId, const char* title, const char* text)
    : CPropertyPageEx(templateId)
{
    SetTitle(title);
    RegisterListPage(templateId, text);
}

// Null when the window or the control is missing or is no tree widget; callers must test it.
QTreeWidget* CCfgListPage::GetList() const
{
    return dynamic_cast<QTreeWidget*>(GetWindowWidget(GetDlgItem(IDC_CFG_LIST)));
}

BOOL CCfgListPage::OnInitDialog()
{
    if (QTreeWidget* list = GetList())
        FillList(*list);
    return CPropertyPageEx::OnInitDialog();
}

BOOL CCfgListPage::OnSetActive()
{
    // The buttons belong to the sheet and are shared by its pages, so a page sets its own set
    // whenever it becomes active. Otherwise Finish would remain after going Back from the last
    // page.
    if (CPropertySheetEx* sheet = GetSheet())
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CPropertyPageEx::OnSetActive();
}

BOOL CCfgListPage::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    switch (id)
    {
    case IDC_CFG_SELECT_ALL:
        CheckAll(true);
        return TRUE;
    case IDC_CFG_CLEAR_ALL:
        CheckAll(false);
        return TRUE;
    default:
        return CPropertyPageEx::OnCommand(id, notifyCode, control);
    }
}

// Loading does nothing, and the answer is TRUE either way, so no choice of checks, not even an
// empty one, holds the user on the page.
BOOL CCfgListPage::DoDataExchange(BOOL saveAndValidate)
{
    // The rows are filled once, so that going Back keeps the checks.
    if (saveAndValidate)
        if (QTreeWidget* list = GetList())
            SaveChecks(*list);
    return TRUE;
}

void CCfgListPage::CheckAll(bool checked)
{
    QTreeWidget* list = GetList();
    if (!list)
        return;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        list->topLevelItem(r)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// The width inside the frame is shared out equally: 468 and two headers give 234 each. The headers
// must not be empty, since their number is the divisor.
void CCfgListPage::SetColumns(QTreeWidget& list, const std::vector<const char*>& headers)
{
    QStringList labels;
    for (const char* header : headers)
        labels << header;
    list.setColumnCount(static_cast<int>(headers.size()));
    list.setHeaderLabels(labels);
    const int width = list.contentsRect().width() / static_cast<int>(headers.size());
    for (int c = 0; c < static_cast<int>(headers.size()); ++c)
        list.setColumnWidth(c, width);
}

void CCfgListPage::AddRow(QTreeWidget& list, const std::vector<std::string>& texts, bool checked)
{
    // Constructing the item with the tree as its parent appends it and gives the tree ownership,
    // so it is not deleted here.
    auto* row = new QTreeWidgetItem(&list);
    for (size_t c = 0; c < texts.size(); ++c)
        row->setText(static_cast<int>(c), QString::fromStdString(texts[c]));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// The path is read back from the text of column 0, so a page that uses this must show the full,
// unaltered path there.
std::vector<std::string> CCfgListPage::CheckedPaths(const QTreeWidget& list)
{
    std::vector<std::string> paths;
    for (int r = 0; r < list.topLevelItemCount(); ++r)
        if (list.topLevelItem(r)->checkState(0) == Qt::Checked)
            paths.push_back(list.topLevelItem(r)->text(0).toStdString());
    return paths;
}

CWpCfgModified::CWpCfgModified() : CCfgListPage(IDD_CFG_MODIFIED, "Modified files", MODIFIED_TEXT)
{
}

void CWpCfgModified::FillList(QTreeWidget& list)
{
    SetColumns(list, {"Path"});
    // The rows start unchecked: a modified file is chosen only by the user's own check.
    for (const std::string& path : m_paths)
        AddRow(list, {path}, false);
}

void CWpCfgModified::SaveChecks(const QTreeWidget& list)
{
    // The whole result is replaced at each save, so going Back and Next again adds no path twice.
    m_result = CheckedPaths(list);
}

CWpCfgReplace::CWpCfgReplace() : CCfgListPage(IDD_CFG_REPLACE, "Pending files", REPLACE_TEXT) {}

void CWpCfgReplace::FillList(QTreeWidget& list)
{
    SetColumns(list, {"Old file", "New file"});
    // Row r stands for record r, which SaveChecks relies on; the rows must not be sorted or left
    // out. The first check state comes from the record.
    for (const CPendingFile* record : m_pending)
        AddRow(list, {record->m_target.GetPath(), record->m_newFile.GetPath()},
               record->m_selected != FALSE);
}

void CWpCfgReplace::SaveChecks(const QTreeWidget& list)
{
    // Both counts bound the loop: with 3 records and a list of 2 rows, the third record keeps its
    // selection. The checks go straight into the records, which the page only points to and which
    // must therefore outlive it.
    for (size_t r = 0; r < m_pending.size() && r < static_cast<size_t>(list.topLevelItemCount());
         ++r)
        m_pending[r]->m_selected =
            list.topLevelItem(static_cast<int>(r))->checkState(0) == Qt::Checked;
}

CWpCfgDeleted::CWpCfgDeleted() : CCfgListPage(IDD_CFG_DELETED, "Removed files", DELETED_TEXT) {}

void CWpCfgDeleted::FillList(QTreeWidget& list)
{
    SetColumns(list, {"Path"});
    // Unchecked at first, so a registration is put forward for removal only when the user asks for
    // it.
    for (const std::string& path : m_paths)
        AddRow(list, {path}, false);
}

void CWpCfgDeleted::SaveChecks(const QTreeWidget& list)
{
    m_result = CheckedPaths(list);
}

CWpCfgFinish::CWpCfgFinish() : CPropertyPageEx(IDD_CFG_FINISH)
{
    SetTitle("Finish");
    m_psp.dwFlags |= PSP_HIDEHEADER;
    // The title and the flag belong to this object and are set each time; only the shared template
    // is registered once.
    if (HasDialogTemplate(IDD_CFG_FINISH))
        return;
    CDialogTemplate t;
    t.width = PAGE_WIDTH;
    t.height = PAGE_HEIGHT;
    t.controls = {WrappedText(IDC_CFG_TEXT, FINISH_TEXT, 0, 30),
                  WrappedText(IDC_CFG_TEXT2, FINISH_QUESTION, 44, 110)};
    RegisterDialogTemplate(IDD_CFG_FINISH, t);
}

BOOL CWpCfgFinish::OnSetActive()
{
    // Finish takes the place of Next, as this is the last page; Back still lets the user correct
    // the checks.
    if (CPropertySheetEx* sheet = GetSheet())
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return CPropertyPageEx::OnSetActive();
}
