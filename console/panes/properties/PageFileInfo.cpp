/*
 * Shows what is known of one file on disk, without editing anything. The constructor makes sure
 * the page's template is registered and keeps a reference to the caller's record; OnInitDialog
 * then fills the controls once. The list id separates a log record, shown with a historical note
 * and without file details, from the other lists, where the text depends on whether the file
 * exists.
 */
#include "console/panes/properties/PageFileInfo.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/properties/PageParts.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/panes/properties/PropertyPictures.h"
#include "console/panes/properties/PropertyTexts.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/RichEdit.h"

namespace
{
void RegisterTemplate()
{
    RegisterPropertyResources();
    // Each page constructed comes through here, but the template is registered only the first
    // time.
    if (HasDialogTemplate(IDD_PAGE_FILE_INFO))
        return;
    RegisterPageTemplate(
        IDD_PAGE_FILE_INFO, "File",
        {
            PageIcon(IDC_FILE_PICTURE, IDI_FILE_PICTURE, 12, 12),
            LabelControl(IDC_FILE_LOCATION_LABEL, "File location:", 56, 10, 312),
            EditControl(IDC_FILE_LOCATION, 56, 30, 312, false, true),
            LabelControl(IDC_FILE_INFO_LABEL, "Additional information:", 12, 64, 356),
            PageRichEdit(IDC_FILE_INFO, 12, 84, 356, 196),
            LabelControl(IDC_FILE_CHECKSUM_LABEL, "Current checksum:", 12, 294, 124),
            EditControl(IDC_FILE_CHECKSUM, 140, 292, 228, false, true),
            PageNote(IDC_PAGE_NOTE, 12, 330, 356, 60, true),
        });
}
} // namespace

CPageFileInfo::CPageFileInfo(const CDiskFileInfo& info, LONG listId)
    : CPropertyPage(IDD_PAGE_FILE_INFO, "File"), m_info(info), m_nListId(listId)
{
    // The base was given just the template's id, so registering after it is early enough, as long
    // as no window has been made.
    RegisterTemplate();
}

BOOL CPageFileInfo::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    CRichEdit info(GetDlgItem(IDC_FILE_INFO));
    InitPageRichEdit(info);
    SetWindowText(GetDlgItem(IDC_FILE_LOCATION), m_info.m_path.GetPath());
    // Tested before m_exists: for a log record the file's present state says nothing, so neither
    // its details nor the "does not exist" text may appear.
    if (m_nListId == LIST_LOGGED)
        info.AppendText("(Not available.)", false);
    else if (m_info.m_exists)
        info.AppendText(FileInfoLines(m_info), false);
    else
        AppendColouredText(GetWindowWidget(GetDlgItem(IDC_FILE_INFO)), "This file does not exist!",
                           NOTE_RED);
    SetWindowText(GetDlgItem(IDC_FILE_CHECKSUM), FileChecksumText(m_info, m_nListId));
    const HWND note = GetDlgItem(IDC_PAGE_NOTE);
    SetTextColour(GetWindowWidget(note), NOTE_RED);
    if (m_nListId == LIST_LOGGED)
    {
        SetWindowText(note, "Note: This dialog shows historical information about a file from when "
                            "the specified process was running. The original file may have been "
                            "modified or deleted.");
        // The note is filled and shown only for log records; for the others just its colour is
        // set.
        ShowWindow(note, SW_SHOW);
        // Replaces "Current checksum:", which would be wrong for a value kept from an earlier
        // time.
        SetWindowText(GetDlgItem(IDC_FILE_CHECKSUM_LABEL), LoadString(IDS_CHECKSUM) + ":");
    }
    SetFocus(m_hWnd);
    // FALSE because the focus was set here; TRUE would let the dialog move it to its first
    // control.
    return FALSE;
}
