/*
 * Connects the batch dialog to the registration run; the dialog's mode, text and candidates must
 * be set before DoModal starts it.
 */
#include "console/panes/setup/SetupCandidates.h"

#include "console/panes/setup/SetupApply.h"

// The current rule lives in the dialog, so it carries over from one candidate to the next. Without
// a registration the answer is FALSE.
BOOL CSetupCandidates::Register(size_t index, CUpdateSysConfigDlg& dialog)
{
    return m_pRegistration
               ? m_pRegistration->RegisterCandidate(*m_items[index], dialog.m_strCurrentRule)
               : FALSE;
}

BOOL RunCandidateBatch(CQuillorvaneDoc& doc, HWND owner, int mode, const char* text,
                       CSetupCandidates& candidates)
{
    CUpdateSysConfigDlg dialog(doc, owner);
    dialog.m_nMode = mode;
    dialog.m_strText = text;
    dialog.m_pCandidates = &candidates;
    return dialog.DoModal() == IDOK;
}
