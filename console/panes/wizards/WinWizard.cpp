/*
 * Spreads the wizard buttons out once the base class has set up the dialog, so that Finish stands
 * beside Next instead of in its place.
 */
#include "console/panes/wizards/WinWizard.h"

CWinWizard::CWinWizard(std::string caption, HWND parent, UINT selectPage, UINT watermarkBitmap,
                       UINT headerBitmap)
    : CPropertySheetEx(std::move(caption), parent, selectPage, watermarkBitmap, headerBitmap)
{
    if (headerBitmap)
        m_psh.dwFlags |= PSH_WIZARD97;
}

BOOL CWinWizard::OnInitDialog()
{
    const BOOL result = CPropertySheetEx::OnInitDialog();
    if (m_bRearrangeButtons)
        RearrangeButtons();
    return result;
}

void CWinWizard::RearrangeButtons()
{
    const HWND cancel = GetDlgItem(IDCANCEL);
    const HWND next = GetDlgItem(ID_WIZNEXT);
    // Both rectangles are in screen coordinates, but their difference is a plain distance and also
    // fits the child coordinates used for the move.
    RECT cancelRect, nextRect;
    if (!cancel || !next || !GetWindowRect(cancel, &cancelRect) || !GetWindowRect(next, &nextRect))
        return;
    // Back and Next move one place to the left; Finish keeps Next's old place.
    const int shift = cancelRect.left - nextRect.left;
    // With Next at 300 and Cancel at 380 the shift is 80: Next goes to 220, a Back at 220 goes to
    // 140, and 300 is left to Finish.
    for (int id : {ID_WIZBACK, ID_WIZNEXT})
    {
        const HWND button = GetDlgItem(id);
        RECT r;
        if (!button || !GetChildRect(button, &r))
            return;
        MoveWindow(button, r.left - shift, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    const HWND finish = GetDlgItem(ID_WIZFINISH);
    if (!finish)
        return;
    ShowWindow(finish, SW_SHOW);
}
