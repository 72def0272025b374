/*
 * Shows the document's signers in a one-column list and changes a row only after the document has
 * accepted the change. Add and Remove arrive through OnCommand, go to the document first, and then
 * touch the one row concerned. A reload, from form creation or the refresh command, empties the
 * list and fills it again from the document's records. LoadList does nothing until OnFormCreated
 * has set up the column and the flag.
 */
#include "console/panes/signers/FrmCertificates.h"

#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/process/ProcessCommands.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <QWidget>

namespace
{
constexpr int MARGIN = 10;
constexpr int BUTTON_WIDTH = 90;
constexpr int BUTTON_HEIGHT = 26;
// The document refuses longer signer names with a message of its own.
constexpr size_t SIGNER_NAME_LIMIT = 256;
} // namespace

CFrmCertificates::CFrmCertificates(CQuillorvaneDoc& doc) : CPaneFormView(doc) {}

CFrmCertificates::~CFrmCertificates()
{
    // Runs here because m_list is still alive in this body; members are destroyed only after it
    // ends.
    ReleaseWindow();
}

CDialogTemplate CFrmCertificates::BuildTemplate()
{
    CDialogTemplate t;
    t.width = 480;
    t.height = 320;
    t.controls = {
        GroupControl(IDC_CERT_GROUP, "Allow programs signed by the following organizations:",
                     MARGIN, MARGIN, 460, 300),
        CustomControl(IDC_CERT_LIST, "SysListView32", 2 * MARGIN, 4 * MARGIN, 330, 260,
                      [this](QWidget* parent) { return m_list.Create(parent); }),
        {IDC_CERT_ADD, EControlKind::PushButton, "Add...", 360, 4 * MARGIN, BUTTON_WIDTH,
         BUTTON_HEIGHT},
        {IDC_CERT_REMOVE, EControlKind::PushButton, "Remove", 360, 4 * MARGIN + 36, BUTTON_WIDTH,
         BUTTON_HEIGHT},
    };
    return t;
}

void CFrmCertificates::OnFormCreated()
{
    // Keeps a repeated call from inserting a second column.
    if (m_list.GetColumnCount() == 0)
        m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 300);
    m_list.SetHeaderClickable(FALSE);
    StretchLastColumn(m_list);
    // Must come before LoadList, which returns at once while this is FALSE.
    m_bInitialised = TRUE;
    if (QWidget* pane = GetWidget())
        OnFormSize(pane->width(), pane->height());
    LoadList();
}

void CFrmCertificates::OnFormSize(int width, int height)
{
    // The lower bounds keep the sizes below positive in a tiny pane. A pane 480 wide gives
    // groupWidth 460, buttonX 370 and listWidth 340, so the list runs from 20 to 360 and leaves
    // one margin before the buttons.
    const int groupWidth = std::max(200, width - 2 * MARGIN);
    const int groupHeight = std::max(120, height - 2 * MARGIN);
    MoveWindow(GetDlgItem(IDC_CERT_GROUP), MARGIN, MARGIN, groupWidth, groupHeight);
    const int buttonX = MARGIN + groupWidth - MARGIN - BUTTON_WIDTH;
    const int listWidth = buttonX - 3 * MARGIN;
    MoveWindow(GetDlgItem(IDC_CERT_LIST), 2 * MARGIN, 4 * MARGIN, listWidth,
               groupHeight - 4 * MARGIN);
    MoveWindow(GetDlgItem(IDC_CERT_ADD), buttonX, 4 * MARGIN, BUTTON_WIDTH, BUTTON_HEIGHT);
    MoveWindow(GetDlgItem(IDC_CERT_REMOVE), buttonX, 4 * MARGIN + 36, BUTTON_WIDTH, BUTTON_HEIGHT);
}

void CFrmCertificates::LoadList()
{
    if (!m_bInitialised)
        return;
    m_list.DeleteAllItems();
    for (const auto& signer : GetDocument().GetCertificates())
        m_list.InsertItem(m_list.GetItemCount(), signer->GetName());
    // In a document that is not writable the list is disabled together with the buttons.
    const BOOL writable = GetDocument().IsWritable();
    for (int id : {IDC_CERT_LIST, IDC_CERT_ADD, IDC_CERT_REMOVE})
        EnableControl(id, writable);
}

void CFrmCertificates::AddSigner()
{
    CNewCertificateDlg dialog(GetMainWindow());
    if (dialog.DoModal() != IDOK)
        return;
    const std::string name = dialog.m_strName;
    // The document keeps the record once the host took it; a refusal frees it.
    if (GetDocument().AddCertificate(std::make_unique<CCertificate>(name)))
        m_list.InsertItem(m_list.GetItemCount(), name);
    else if (name.size() < SIGNER_NAME_LIMIT) // a longer one the document has refused itself
        Refused("add the signer");
}

void CFrmCertificates::RemoveSigner()
{
    // Exactly one row must be selected, which also guarantees that front() below has an element.
    if (m_list.GetSelectedCount() != 1)
    {
        Message("Please select the certificate to delete.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    const int row = m_list.GetSelectedItems().front();
    // The name shown in column 0 is the key for the removal, so the row goes only after the
    // document has used its text.
    if (GetDocument().RemoveCert(m_list.GetItemText(row, 0)))
        m_list.DeleteItem(row);
    else
        Refused("remove the signer");
}

BOOL CFrmCertificates::OnUpdateCommand(UINT id, BOOL* enabled)
{
    // Refresh stays enabled even when the document is not writable, because it only reads.
    if (id == ID_REFRESH_LIST)
    {
        *enabled = TRUE;
        return TRUE;
    }
    return CPaneFormView::OnUpdateCommand(id, enabled);
}

BOOL CFrmCertificates::OnCommand(UINT id)
{
    switch (id)
    {
    case IDC_CERT_ADD:
        AddSigner();
        return TRUE;
    case IDC_CERT_REMOVE:
        RemoveSigner();
        return TRUE;
    case ID_REFRESH_LIST:
    {
        {
            // The inner block ends the wait cursor's lifetime before the list is filled.
            CWaitCursor wait;
            GetDocument().LoadCertificates();
        }
        LoadList();
        return TRUE;
    }
    default:
        return CPaneFormView::OnCommand(id);
    }
}
