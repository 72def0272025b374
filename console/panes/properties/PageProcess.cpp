/*
 * Fills one page from a process record, once, when its dialog is initialised. The constructor
 * makes sure the icons and the template are registered, and OnInitDialog then writes the texts,
 * picks the icon and shows or hides the verdict and the note. Nothing here refreshes the page
 * afterwards, so it shows the process as it was when the page was first opened.
 */
#include "console/panes/properties/PageProcess.h"

#include "common/model/Process.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/properties/PageParts.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/panes/properties/PropertyPictures.h"
#include "console/panes/properties/PropertyTexts.h"
#include "platform/ui/RichEdit.h"

namespace
{
void RegisterTemplate()
{
    // Runs before the template check so that the icons are there when PageIcon's label loads its
    // own at creation.
    RegisterPropertyResources();
    if (HasDialogTemplate(IDD_PAGE_PROCESS))
        return;
    RegisterPageTemplate(
        IDD_PAGE_PROCESS, "Process",
        {
            PageIcon(IDC_PROCESS_ICON, IDI_PROCESS_ALLOWED, 12, 12),
            LabelControl(IDC_PROCESS_INFO_LABEL, "Process information:", 56, 28, 312),
            PageRichEdit(IDC_PROCESS_INFO, 12, 52, 356, 216),
            LabelControl(IDC_PROCESS_VERDICT_LABEL, "Allowed by:", 12, 280, 112),
            LabelControl(IDC_PROCESS_VERDICT, "Shield off", 128, 280, 240),
            LabelControl(IDC_PROCESS_STATUS_LABEL, "Status:", 12, 306, 112),
            LabelControl(IDC_PROCESS_STATUS, "Running", 128, 306, 240),
            PageNote(IDC_PAGE_NOTE, 12, 336, 356, 56, true),
        });
}
} // namespace

CPageProcess::CPageProcess(const CProcess& process, LONG listId)
    : CPropertyPage(IDD_PAGE_PROCESS, "Process"), m_process(process), m_nListId(listId)
{
    RegisterTemplate();
}

BOOL CPageProcess::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    CRichEdit text(GetDlgItem(IDC_PROCESS_INFO));
    InitPageRichEdit(text);

    const UINT icon = ProcessIconId(m_process);
    // The template already shows the allowed icon, so only another one has to be set.
    if (icon != IDI_PROCESS_ALLOWED)
        SetPageIcon(GetWindowWidget(GetDlgItem(IDC_PROCESS_ICON)), icon);

    for (const auto& [label, value] : ProcessInfoLines(m_process))
    {
        text.AppendText(label, true);
        // The tab runs to the stop at one inch set by InitPageRichEdit, which lines the values up
        // in a column after labels shorter than that.
        text.AppendText("\t" + value + "\r\n", false);
    }
    text.SetCaretToEnd();

    const HWND status = GetDlgItem(IDC_PROCESS_STATUS);
    SetBold(GetWindowWidget(status));
    SetWindowText(status, ProcessStatusText(m_process.GetStatus()));

    const HWND label = GetDlgItem(IDC_PROCESS_VERDICT_LABEL);
    const HWND value = GetDlgItem(IDC_PROCESS_VERDICT);
    const CVerdictText verdict = ProcessVerdictText(m_process);
    SetBold(GetWindowWidget(label));
    SetBold(GetWindowWidget(value));
    SetTextColour(GetWindowWidget(value), verdict.blocked ? NOTE_RED : ALLOWED_GREEN);
    if (verdict.shown)
    {
        SetWindowText(label, verdict.label);
        SetWindowText(value, verdict.value);
    }
    else
    {
        // Without a verdict both statics are hidden, or the template's "Allowed by:" and "Shield
        // off" would stay on the page as if they were true.
        ShowWindow(label, SW_HIDE);
        ShowWindow(value, SW_HIDE);
    }

    const HWND note = GetDlgItem(IDC_PAGE_NOTE);
    SetTextColour(GetWindowWidget(note), NOTE_RED);
    const std::string noteText = ProcessNoteText(m_nListId);
    // The template creates the note hidden, so an empty text needs no step of its own.
    if (!noteText.empty())
    {
        SetWindowText(note, noteText);
        ShowWindow(note, SW_SHOW);
    }
    return TRUE;
}
