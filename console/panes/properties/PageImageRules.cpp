/*
 * Edits a program file's registration: which command lines it may run with and whether a wrong
 * checksum is tolerated; the rules it belongs to are only listed. OnInitDialog unpacks the record
 * into members and controls, DoDataExchange moves the members to and from the buttons, and the
 * command lines live in the list box until they are applied. OnApply sends a changed copy to the
 * host and updates the local records only after it was accepted. Clicks arrive through OnCommand,
 * keys through an event filter calling OnAccelerator. A process whose program is not registered
 * gets a disabled page.
 */
#include "console/panes/properties/PageImageRules.h"

#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/panes/properties/PageParts.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Errors.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QTableWidget>

namespace
{
// Command-line mask bits: only the listed command lines; an empty one is not allowed.
constexpr DWORD CMDLINE_LISTED_ONLY = 0x1;
// The reverse of the check box: a ticked "Allow empty command line" means this bit is clear.
constexpr DWORD CMDLINE_NO_EMPTY = 0x2;

void RegisterTemplate()
{
    // The template is shared by all pages of this kind, so it is registered once.
    if (HasDialogTemplate(IDD_PAGE_IMAGE_RULES))
        return;
    // The factory runs when a page is built. The widget gets the page as its parent, and Qt
    // deletes it with that parent.
    CControlTemplate lines =
        CustomControl(IDC_RULES_CMDLINES, "ListBox", 32, 78, 240, 92,
                      [](QWidget* parent) -> QWidget*
                      {
                          auto* list = new QListWidget(parent);
                          list->setSelectionMode(QAbstractItemView::ExtendedSelection);
                          // Long command lines scroll sideways.
                          list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                          list->setWordWrap(false);
                          return list;
                      });
    CControlTemplate rules =
        CustomControl(IDC_RULES_LIST, "SysListView32", 12, 318, 356, 72,
                      [](QWidget* parent) -> QWidget*
                      {
                          auto* list = new QTableWidget(parent);
                          // Whole rows are selected, which lets Copy test the first column only.
                          list->setSelectionBehavior(QAbstractItemView::SelectRows);
                          list->setSelectionMode(QAbstractItemView::ExtendedSelection);
                          list->setEditTriggers(QAbstractItemView::NoEditTriggers);
                          list->setShowGrid(true);
                          list->verticalHeader()->hide();
                          // The rules stay in the order of the record, as clicks on the header do
                          // nothing.
                          list->horizontalHeader()->setSectionsClickable(false);
                          return list;
                      });
    RegisterPageTemplate(
        IDD_PAGE_IMAGE_RULES, "Rules",
        {
            GroupControl(IDC_RULES_CMDLINE_GROUP, "Command line", 12, 6, 356, 200),
            RadioControl(IDC_RULES_ANY_CMDLINE, "Any command line is valid for this program file",
                         24, 26, 336),
            RadioControl(IDC_RULES_LISTED_CMDLINES,
                         "Only the following command lines are valid:", 24, 50, 336),
            lines,
            {IDC_RULES_ADD, EControlKind::PushButton, "Add...", 280, 78, 80, 26},
            {IDC_RULES_REMOVE, EControlKind::PushButton, "Remove", 280, 110, 80, 26},
            CheckBoxControl(IDC_RULES_ALLOW_EMPTY, "Allow empty command line (i.e. no parameters)",
                            32, 176, 328),
            GroupControl(IDC_RULES_CHECKSUM_GROUP, "Registered checksum", 12, 212, 356, 80),
            EditControl(IDC_RULES_CHECKSUM, 24, 234, 332, false, true),
            CheckBoxControl(IDC_RULES_ALLOW_INVALID, "Allow invalid checksum, but send warning", 24,
                            262, 332),
            LabelControl(IDC_RULES_LIST_LABEL, "This file is included in the following rules:", 12,
                         296, 356),
            rules,
        });
}

// The page's keys: Delete, Ctrl+A, Ctrl+C and Ctrl+Insert become its commands wherever the
// focus is on the page.
class CAccelerators : public QObject
{
  public:
    explicit CAccelerators(CPageImageRules& page) : m_page(page) {}

    static UINT Command(const QKeyEvent& key)
    {
        // Qt flags keys of the numeric pad with a modifier; without masking it, Delete there would
        // not match NoModifier.
        const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
        if (key.key() == Qt::Key_Delete && mods == Qt::NoModifier)
            return ID_EDIT_DELETE;
        // The modifiers have to match exactly: Ctrl+C is taken, Ctrl+Shift+C is left to the
        // control.
        if (mods != Qt::ControlModifier)
            return 0;
        if (key.key() == Qt::Key_A)
            return ID_EDIT_SELECT_ALL;
        if (key.key() == Qt::Key_C || key.key() == Qt::Key_Insert)
            return ID_EDIT_COPY;
        // 0 stands for a key that is not the page's, so no command id may be 0.
        return 0;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        // The cast holds because both event types let through above are delivered as QKeyEvent.
        const UINT command = Command(*static_cast<QKeyEvent*>(event));
        if (!command)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride)
        {
            // The key comes to the control as a key press, where it is taken.
            event->accept();
            return true;
        }
        m_page.OnAccelerator(command);
        // TRUE ends the event here; otherwise the list's own handling of Ctrl+C or Ctrl+A would
        // run as well.
        return true;
    }

  private:
    CPageImageRules& m_page;
};

// Copies what the host keeps of a registration.
void CopyRegistration(const CProcessImage& from, CProcessImage& to)
{
    // Exactly the three things this page can edit. Checksum, path and rules of the target stay
    // untouched, so another editable field has to be added here too.
    to.SetCmdLineMask(from.GetCmdLineMask());
    to.CommandLines() = from.GetCommandLines();
    to.SetAllowInvalidChecksum(from.GetAllowInvalidChecksum());
}

bool HasFocusIn(QWidget* control)
{
    if (!control)
        return false;
    // Asks the window for its focus widget and accepts descendants as well, since the focus may
    // sit on a widget inside the list.
    QWidget* focus = control->window()->focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}
} // namespace

CPageImageRules::CPageImageRules(CQuillorvaneDoc& doc, CProcessImage& object)
    : CPropertyPage(IDD_PAGE_IMAGE_RULES, "Rules"), m_doc(doc)
{
    RegisterTemplate();
    // A process is not edited itself: the page works on the registered program file with the same
    // path, and m_pImage stays null if there is none. Any other object is edited directly, so it
    // has to outlive the page.
    m_pProcess = dynamic_cast<CProcess*>(&object);
    m_pImage = m_pProcess ? m_doc.FindProgramFile(m_pProcess->GetFullPath()) : &object;
}

// The key filter held by m_accelerators goes with the page; Qt drops a destroyed object from the
// filters of its widgets.
CPageImageRules::~CPageImageRules() = default;

BOOL CPageImageRules::OnInitDialog()
{
    if (m_pImage)
    {
        // The members have to be set before DoDataExchange writes them to the buttons. A mask of 3
        // gives listed mode with empty lines refused; 0 gives any command line with empty ones
        // allowed.
        const DWORD mask = m_pImage->GetCmdLineMask();
        m_nCmdLineMode = (mask & CMDLINE_LISTED_ONLY) ? 1 : 0;
        m_bAllowEmptyCmdLine = (mask & CMDLINE_NO_EMPTY) ? FALSE : TRUE;
        m_bAllowInvalidChecksum = m_pImage->GetAllowInvalidChecksum() ? TRUE : FALSE;
        if (auto* lines =
                qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES))))
            for (const std::string& line : m_pImage->GetCommandLines())
                lines->addItem(QString::fromStdString(line));
        SetWindowText(GetDlgItem(IDC_RULES_CHECKSUM), std::to_string(m_pImage->GetChecksum()));
    }
    else
    {
        // Without a registration there is no checksum to show or to tolerate, so that whole group
        // disappears.
        for (int id : {IDC_RULES_CHECKSUM, IDC_RULES_CHECKSUM_GROUP, IDC_RULES_ALLOW_INVALID})
            ShowWindow(GetDlgItem(id), SW_HIDE);
    }
    FillRules();
    CPropertyPage::OnInitDialog();
    // The buttons' clicks reach the page as commands, as a dialog's buttons would.
    const HWND page = m_hWnd;
    // Connected to clicked, which setChecked does not emit: filling the buttons from the record
    // therefore does not mark the page as modified.
    for (int id : {IDC_RULES_ANY_CMDLINE, IDC_RULES_LISTED_CMDLINES, IDC_RULES_ALLOW_EMPTY,
                   IDC_RULES_ALLOW_INVALID})
        if (auto* button = qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(id))))
            QObject::connect(button, &QAbstractButton::clicked,
                             [page, id]
                             {
                                 // The lambda holds only the window handle and the control id, and
                                 // the click takes the same way through OnCommand as any other
                                 // command.
                                 SendMessage(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                             static_cast<LPARAM>(::GetDlgItem(page, id)));
                             });
    m_accelerators = std::make_unique<CAccelerators>(*this);
    if (QWidget* widget = GetWindowWidget(m_hWnd))
    {
        // The search for children is recursive, so it reaches the inner widgets of the lists too.
        // It covers just the widgets that exist now; a control added later would need the filter
        // installed separately.
        widget->installEventFilter(m_accelerators.get());
        for (QWidget* child : widget->findChildren<QWidget*>())
            child->installEventFilter(m_accelerators.get());
    }
    // Depends on m_nCmdLineMode and m_pImage, both settled above.
    EnableControls();
    return TRUE;
}

void CPageImageRules::FillRules()
{
    auto* list = qobject_cast<QTableWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_LIST)));
    if (!list)
        return;
    if (!m_pImage)
    {
        // A list of one entry without columns.
        list->setColumnCount(1);
        list->horizontalHeader()->hide();
        list->setShowGrid(false);
        list->horizontalHeader()->setStretchLastSection(true);
        list->setRowCount(1);
        list->setItem(0, 0, new QTableWidgetItem("(Not registered.)"));
        // The placeholder is no rule: the table is disabled, and Copy skips it by testing
        // m_pImage.
        list->setEnabled(false);
        return;
    }
    list->setColumnCount(2);
    list->setHorizontalHeaderLabels({"Name", "Type"});
    // The name gets half of the visible width, for instance 175 of 350, and the stretched last
    // column takes the rest.
    const int half = list->viewport()->width() / 2;
    list->setColumnWidth(0, half);
    list->horizontalHeader()->setStretchLastSection(true);
    const std::vector<CRule*>& rules = m_pImage->GetRules();
    list->setRowCount(static_cast<int>(rules.size()));
    for (size_t i = 0; i < rules.size(); ++i)
    {
        const int row = static_cast<int>(i);
        // The table takes ownership of the items, so they are not deleted here.
        list->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(rules[i]->GetName())));
        list->setItem(row, 1, new QTableWidgetItem(rules[i]->GetTypeName()));
    }
}

BOOL CPageImageRules::DoDataExchange(BOOL saveAndValidate)
{
    auto* any = qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(IDC_RULES_ANY_CMDLINE)));
    auto* listed =
        qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(IDC_RULES_LISTED_CMDLINES)));
    auto* empty =
        qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(IDC_RULES_ALLOW_EMPTY)));
    auto* invalid =
        qobject_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(IDC_RULES_ALLOW_INVALID)));
    // A missing button fails the exchange in both directions, before any member or control has
    // been changed.
    if (!any || !listed || !empty || !invalid)
        return FALSE;
    if (!saveAndValidate)
    {
        any->setChecked(m_nCmdLineMode == 0);
        listed->setChecked(m_nCmdLineMode == 1);
        empty->setChecked(m_bAllowEmptyCmdLine != FALSE);
        invalid->setChecked(m_bAllowInvalidChecksum != FALSE);
        return TRUE;
    }
    // The two radio buttons share one member: 1 when the listed one is checked, otherwise 0.
    m_nCmdLineMode = listed->isChecked() ? 1 : 0;
    m_bAllowEmptyCmdLine = empty->isChecked() ? TRUE : FALSE;
    m_bAllowInvalidChecksum = invalid->isChecked() ? TRUE : FALSE;
    // Listed mode with no lines and empty ones refused would leave the program no valid command
    // line at all. With empty ones allowed the bare list is accepted: only a start without
    // parameters is then valid.
    if (m_nCmdLineMode == 1 && !m_bAllowEmptyCmdLine && GetListedCommandLines().empty())
    {
        MessageBox(m_hWnd, "Please add a command line.", "Quillorvane", MB_OK | MB_ICONINFORMATION);
        // Puts the focus on the button that solves it; the FALSE below reports that validation
        // failed.
        SetFocus(GetDlgItem(IDC_RULES_ADD));
        return FALSE;
    }
    return TRUE;
}

void CPageImageRules::EnableControls()
{
    // Without a registration everything is disabled, even in a writable session.
    const BOOL writable = m_doc.IsWritable() && m_pImage;
    const BOOL listed = writable && m_nCmdLineMode == 1;
    for (int id : {IDC_RULES_ANY_CMDLINE, IDC_RULES_LISTED_CMDLINES, IDC_RULES_ALLOW_INVALID})
        EnableWindow(GetDlgItem(id), writable);
    // These controls matter only in listed mode. OnRemove relies on the list box being disabled
    // here, since the Delete key does not pass through the button.
    for (int id : {IDC_RULES_CMDLINES, IDC_RULES_ADD, IDC_RULES_REMOVE, IDC_RULES_ALLOW_EMPTY})
        EnableWindow(GetDlgItem(id), listed);
}

// The list box is the only place where added and removed lines are kept before applying, so
// validation and OnApply both read it through here.
std::vector<std::string> CPageImageRules::GetListedCommandLines() const
{
    std::vector<std::string> lines;
    if (auto* list = qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES))))
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
    return lines;
}

BOOL CPageImageRules::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    switch (id)
    {
    case IDC_RULES_ANY_CMDLINE:
    case IDC_RULES_LISTED_CMDLINES:
        // Taken from the button clicked, so that EnableControls below already sees the new mode.
        m_nCmdLineMode = id == IDC_RULES_LISTED_CMDLINES ? 1 : 0;
        EnableControls();
        break;
    case IDC_RULES_ALLOW_EMPTY:
    // Nothing to do at once: DoDataExchange reads the two boxes later. The break still leads to
    // SetModified.
    case IDC_RULES_ALLOW_INVALID:
        break;
    case IDC_RULES_ADD:
        OnAdd();
        break;
    case IDC_RULES_REMOVE:
        OnRemove();
        break;
    default:
        // Commands that are not the page's leave here and do not mark it as modified.
        return CPropertyPage::OnCommand(id, notifyCode, control);
    }
    SetModified(TRUE);
    return TRUE;
}

void CPageImageRules::OnAccelerator(UINT command)
{
    switch (command)
    {
    case ID_EDIT_DELETE:
        OnRemove();
        // The key does not come through OnCommand, so the change has to be marked here for OnApply
        // to send it.
        SetModified(TRUE);
        break;
    case ID_EDIT_SELECT_ALL:
        // Selecting and copying leave the registration alone, so neither marks the page as
        // modified.
        SelectAll();
        break;
    case ID_EDIT_COPY:
        Copy();
        break;
    default:
        break;
    }
}

void CPageImageRules::OnAdd()
{
    // The sheet, if there is one, owns the dialog, so the modal question covers more than this
    // page.
    CNewEntryDlg dialog(GetSheet() ? GetSheet()->m_hWnd : m_hWnd);
    if (dialog.DoModal() != IDOK)
        return;
    if (auto* list = qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES))))
        list->addItem(QString::fromStdString(dialog.m_strEntry));
    EnableControls();
}

void CPageImageRules::OnRemove()
{
    auto* list = qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES)));
    // The Delete key gets here even while the Remove button is disabled; the state of the list
    // decides.
    if (!list || !list->isEnabled())
        return;
    // From the back, because taking an item moves the later ones up. With items 1 and 2 selected,
    // a forward loop would take 1, find the old 2 in its place and step past it. takeItem hands
    // the item over, so it is deleted here.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected())
            delete list->takeItem(i);
}

void CPageImageRules::SelectAll()
{
    auto* rules = GetWindowWidget(GetDlgItem(IDC_RULES_LIST));
    auto* lines = GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES));
    // HasFocusIn is false for a null widget, so the cast below always has one to work on. With the
    // focus in neither list nothing is selected.
    if (HasFocusIn(rules))
        qobject_cast<QAbstractItemView*>(rules)->selectAll();
    else if (HasFocusIn(lines))
        qobject_cast<QAbstractItemView*>(lines)->selectAll();
}

void CPageImageRules::Copy()
{
    std::vector<std::string> out;
    auto* rules = qobject_cast<QTableWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_LIST)));
    auto* lines = qobject_cast<QListWidget*>(GetWindowWidget(GetDlgItem(IDC_RULES_CMDLINES)));
    if (rules && m_pImage && HasFocusIn(rules))
    {
        // Each selected rule becomes its name, a tab and its type, in the order of the table.
        for (int row = 0; row < rules->rowCount(); ++row)
            if (rules->item(row, 0) && rules->item(row, 0)->isSelected())
                out.push_back(rules->item(row, 0)->text().toStdString() + "\t" +
                              rules->item(row, 1)->text().toStdString());
    }
    else if (lines && HasFocusIn(lines))
    {
        for (int i = 0; i < lines->count(); ++i)
            if (lines->item(i)->isSelected())
                out.push_back(lines->item(i)->text().toStdString());
    }
    // Left before EmptyClipboard, so copying with nothing selected keeps what the clipboard held.
    if (out.empty() || !OpenClipboard(m_hWnd))
        return;
    EmptyClipboard();
    SetClipboardData(CF_TEXT, BuildClipboardText(out));
    CloseClipboard();
}

BOOL CPageImageRules::OnApply()
{
    // Nothing changed (a read-only session never changes anything): nothing to send.
    if (!m_pImage || !IsModified())
        return TRUE;
    // The change goes to the host in a copy; the console's records follow only when the
    // host took it.
    CProcessImage changed(*m_pImage);
    // Listed mode with empty lines allowed gives 1, without them 3; any command line gives 0, or 2
    // if the box is not ticked. This is the reverse of what OnInitDialog unpacks.
    DWORD mask = m_nCmdLineMode == 1 ? CMDLINE_LISTED_ONLY : 0;
    if (!m_bAllowEmptyCmdLine)
        mask |= CMDLINE_NO_EMPTY;
    changed.SetCmdLineMask(mask);
    // The lines in the list box count only in listed mode; in the other mode edits made to them
    // are not taken over.
    if (mask & CMDLINE_LISTED_ONLY)
        changed.CommandLines() = GetListedCommandLines();
    changed.SetAllowInvalidChecksum(m_bAllowInvalidChecksum);
    if (!m_doc.UpdateImage(changed))
    {
        // In a session without write access the reason is known, so the document's last error is
        // not consulted.
        const DWORD code = m_doc.IsWritable() ? m_doc.GetLastErrorCode() : ERROR_ACCESS_DENIED;
        MessageBox(m_hWnd,
                   "The host did not accept the changes of " + changed.GetFullPath() + ".\n" +
                       GetErrorText(code),
                   "Quillorvane", MB_OK | MB_ICONEXCLAMATION);
        // Leaves the local records as they were and tells the sheet that applying failed.
        return FALSE;
    }
    CopyRegistration(changed, *m_pImage);
    // The object given to the page may be another one than the document's record of the same path;
    // then both have to get the new values, or the panes would go on showing the old ones.
    if (CProcessImage* local = m_doc.FindProgramFile(changed.GetFullPath());
        local && local != m_pImage)
        CopyRegistration(changed, *local);
    // Comes last, when the document's record already carries the accepted values.
    m_doc.ApplyExecRules(changed.GetFullPath());
    return TRUE;
}
