/*
 * Shows the wizard's candidate lists and collects the administrator and shield choices. One list
 * dialog serves five pages: a CShape of callbacks supplies columns, row texts, an optional filter
 * and a final touch. Fill builds the table and m_rows side by side, and DoDataExchange later uses
 * the row number to write the selection back. The table must therefore keep its row order, without
 * sorting, between these two calls. Candidates are held by reference and pointer, so their lists
 * must outlive the dialog and keep their items meanwhile.
 */
#include "console/panes/setup/SetupListDlgs.h"

#include "console/panes/setup/SetupWizardIds.h"
#include "platform/ui/MessageBox.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <utility>

namespace
{
constexpr int PATH_NAME_WIDTH = 120;
constexpr int PID_WIDTH = 40;
// The room a cell leaves around its text.
constexpr int PID_MARGIN = 12;

// The table owns the cell once setItem has taken it, so the caller must not delete it.
QTableWidgetItem* Cell(const std::string& text)
{
    return new QTableWidgetItem(QString::fromStdString(text));
}

void SetHeaders(QTableWidget& list, const std::vector<std::pair<const char*, int>>& columns)
{
    list.setColumnCount(static_cast<int>(columns.size()));
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
    {
        list.setHorizontalHeaderItem(i, new QTableWidgetItem(columns[i].first));
        // Qt gets no negative width: a path column of width - 140 in a list 100 wide comes to -40,
        // is set to 0 and is hidden by the next line.
        list.setColumnWidth(i, std::max(0, columns[i].second));
        list.setColumnHidden(i, columns[i].second <= 0);
    }
}

std::string Text(HWND control)
{
    return GetWindowText(control);
}
} // namespace

CSetupListDlg::CSetupListDlg(UINT templateId, SetupItemList& items, CShape shape)
    : CDialog(templateId), m_items(items), m_shape(std::move(shape))
{
}

// Null when the control is missing or is not a table; the callers check for that.
QTableWidget* CSetupListDlg::List() const
{
    return qobject_cast<QTableWidget*>(GetWindowWidget(GetDlgItem(IDC_SETUP_LIST)));
}

BOOL CSetupListDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    Fill();
    return TRUE;
}

// Starts afresh each time: rows, m_rows and whatever the user had selected are all replaced.
void CSetupListDlg::Fill()
{
    QTableWidget* list = List();
    if (!list)
        return;
    const int width = list->viewport()->width() > 0 ? list->width() - 4 : list->width();
    SetHeaders(*list, m_shape.columns(width));
    list->setRowCount(0);
    m_rows.clear();
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        CSetupItem& item = *m_items[i];
        // A candidate that is filtered out gets no entry in m_rows, so leaving the page does not
        // touch its m_bSelected.
        if (m_shape.shows && !m_shape.shows(item))
            continue;
        const int row = list->rowCount();
        list->insertRow(row);
        // The index passed is the place in m_items, not the row. The two differ once a candidate
        // is skipped, and parallel data such as the origins follows the items.
        const std::vector<std::string> texts = m_shape.rowTexts(item, i);
        for (int column = 0; column < static_cast<int>(texts.size()); ++column)
            list->setItem(row, column, Cell(texts[static_cast<size_t>(column)]));
        m_rows.push_back(&item);
    }
    if (m_shape.afterFill)
        m_shape.afterFill(*list, width);
    list->selectAll();
}

BOOL CSetupListDlg::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if (id == IDC_SETUP_SELECT_ALL)
    {
        if (QTableWidget* list = List())
        {
            list->selectAll();
            list->setFocus();
        }
        return TRUE;
    }
    return CDialog::OnCommand(id, notifyCode, control);
}

BOOL CSetupListDlg::DoDataExchange(BOOL save)
{
    QTableWidget* list = List();
    // Nothing is loaded into the table here, so an exchange in that direction leaves the user's
    // selection alone.
    if (!save || !list)
        return TRUE;
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row)
    {
        // The first cell stands for its whole row, and a row without one counts as not selected.
        const QTableWidgetItem* cell = list->item(row, 0);
        m_rows[static_cast<size_t>(row)]->m_bSelected = cell && cell->isSelected() ? 1 : 0;
    }
    return TRUE;
}

namespace
{
// Name and path, for programs known by their file name.
CSetupListDlg::CShape NamedFilesList()
{
    CSetupListDlg::CShape shape;
    shape.columns = [](int width) -> std::vector<std::pair<const char*, int>> {
        return {{"Name", PATH_NAME_WIDTH}, {"Path", width - 140}};
    };
    shape.rowTexts = [](const CSetupItem& item, size_t) -> std::vector<std::string> {
        return {item.GetFileName(), item.GetFullPath()};
    };
    return shape;
}
} // namespace

CSetupListDlg::CShape SystemProgramsList()
{
    CSetupListDlg::CShape shape = NamedFilesList();
    // m_bExists starts as FALSE, so the existence check must have run before the page is filled,
    // or the list stays empty.
    shape.shows = [](const CSetupItem& item) { return item.m_bExists != 0; };
    return shape;
}

CSetupListDlg::CShape StartupProgramsList(const std::vector<std::string>& origins)
{
    CSetupListDlg::CShape shape;
    shape.columns = [](int width) -> std::vector<std::pair<const char*, int>>
    {
        // The last column takes the rounding remainder and leaves 20 free: a width of 400 gives
        // 133, 133 and 114.
        return {{"Path", width / 3},
                {"Command line", width / 3},
                {"Invoked from", width - 2 * (width / 3) - 20}};
    };
    // The origins are captured by reference and read whenever the list is filled, so the vector
    // must outlive the dialog. A candidate beyond its end gets an empty cell.
    shape.rowTexts = [&origins](const CSetupItem& item, size_t index) -> std::vector<std::string>
    {
        return {item.GetFullPath(), item.GetCommandLine(),
                index < origins.size() ? origins[index] : std::string()};
    };
    return shape;
}

CSetupListDlg::CShape ScreenSaversList()
{
    CSetupListDlg::CShape shape = NamedFilesList();
    // Widens the path from width - 140 to width - 120, so that with the name's 120 the two columns
    // fill the list exactly.
    shape.afterFill = [](QTableWidget& list, int width) { list.setColumnWidth(1, width - 120); };
    return shape;
}

CSetupListDlg::CShape OtherProgramsList()
{
    CSetupListDlg::CShape shape;
    shape.columns = [](int width) -> std::vector<std::pair<const char*, int>> {
        return {{"Path", width / 2}, {"Description", width - width / 2 - 20}};
    };
    shape.rowTexts = [](const CSetupItem& item, size_t) -> std::vector<std::string> {
        return {item.GetFullPath(), item.m_strDescription};
    };
    return shape;
}

CSetupListDlg::CShape CurrentProcessesList()
{
    CSetupListDlg::CShape shape;
    shape.columns = [](int) -> std::vector<std::pair<const char*, int>>
    {
        // Columns of width 0 start hidden but still get their texts, so the order here must match
        // rowTexts. The path is shown again in afterFill, when the width of the PID column is
        // known.
        return {{"Image", 120}, {"PID", PID_WIDTH},  {"User", 0},
                {"Parent", 0},  {"Command Line", 0}, {"Path", 0}};
    };
    shape.rowTexts = [](const CSetupItem& item, size_t) -> std::vector<std::string>
    {
        return {item.GetProcessName(), std::to_string(item.GetPid()), item.GetUser(),
                item.GetParent(),      item.GetCommandLine(),         item.GetFullPath()};
    };
    shape.afterFill = [](QTableWidget& list, int width)
    {
        // Process ids here run to seven digits: the column grows to show the widest whole,
        // and the path gives up as much.
        int pidWidth = PID_WIDTH;
        for (int row = 0; row < list.rowCount(); ++row)
            if (QTableWidgetItem* pid = list.item(row, 1))
            {
                pid->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                pidWidth = std::max(pidWidth,
                                    list.fontMetrics().horizontalAdvance(pid->text()) + PID_MARGIN);
            }
        list.setColumnWidth(1, pidWidth);
        list.setColumnHidden(5, false);
        // The 160 is the image column's 120 plus the default PID width of 40. In a list 456 wide,
        // a PID column grown to 61 leaves the path 456 - 160 - 21 = 275, and the three columns
        // still add up to 456.
        list.setColumnWidth(5, width - 160 - (pidWidth - PID_WIDTH));
    };
    return shape;
}

CSetupAdminDlg::CSetupAdminDlg() : CDialog(IDD_SETUP_ADMIN) {}

BOOL CSetupAdminDlg::DoDataExchange(BOOL save)
{
    const HWND name = GetDlgItem(IDC_ADMIN_NAME);
    const HWND password = GetDlgItem(IDC_ADMIN_PASSWORD);
    const HWND confirm = GetDlgItem(IDC_ADMIN_CONFIRM);
    if (!save)
    {
        SetWindowText(name, m_strUser);
        SetWindowText(password, m_strPassword);
        SetWindowText(confirm, m_strConfirm);
        SetFocus(password);
        return TRUE;
    }
    const std::string typed = Text(password);
    const std::string again = Text(confirm);
    const char* problem = nullptr;
    HWND focus = password;
    // Empty fields are tested before the comparison, so that a password not yet confirmed gets its
    // own message and not the one about a mismatch.
    if (typed.empty())
        problem = "Please enter a password.";
    else if (again.empty())
    {
        problem = "Please confirm by typing the same password in\nthe 'Confirm password' text box.";
        focus = confirm;
    }
    else if (typed != again)
    {
        problem = "The passwords you typed do not match.\nType the same password in both text "
                  "boxes.";
        focus = confirm;
    }
    // A refused entry returns before anything is stored, so the members keep their earlier values;
    // the focus goes to the field to be corrected.
    if (problem)
    {
        MessageBox(m_hWnd, problem, "Quillorvane", MB_OK | MB_ICONEXCLAMATION);
        SetFocus(focus);
        return FALSE;
    }
    m_strUser = Text(name);
    m_strPassword = typed;
    m_strConfirm = again;
    return TRUE;
}

// This dialog is a child of the page, so it does not end itself: the base OnOK is not called, and
// the page gets the command as a posted message.
void CSetupAdminDlg::OnOK()
{
    if (const HWND page = GetParent(m_hWnd))
        PostMessage(page, WM_COMMAND, IDOK, 0);
}

CSetupShieldChoiceDlg::CSetupShieldChoiceDlg(HWND parent) : CDialog(IDD_FINISH, parent) {}

BOOL CSetupShieldChoiceDlg::DoDataExchange(BOOL save)
{
    // One call serves both directions, with save deciding whether the control or m_nShield is the
    // source.
    ExchangeShieldChoice(m_hWnd, m_nShield, save);
    return TRUE;
}
