/*
 * Does a wizard's window work on one sheet dialog: pages become child dialogs of the sheet, and
 * buttons are looked up by id at each call, so no button handle is kept. A page's window must be
 * created before it is shown or hidden. The sheet is held by reference and must outlive this
 * object.
 */
#include "console/panes/wizards/WizardWindows.h"

#include "console/panes/wizards/WizardPage.h"

CWizardWindows::CWizardWindows(CDialog& sheet, PAGE_AREA area)
    : m_sheet(sheet), m_area(std::move(area))
{
}

BOOL CWizardWindows::CreatePageWindow(CWizardPage& page)
{
    // The page knows its sheet already while its dialog initialises.
    page.m_pSheet = &m_sheet;
    // Only the low 16 bits of the page id are passed on: 0x12345 becomes 0x2345.
    return page.CreateAsChild(page.GetPageId() & 0xFFFF, m_sheet.m_hWnd);
}

void CWizardWindows::DestroyPageWindow(CWizardPage& page)
{
    page.DestroyWindow();
}

void CWizardWindows::ShowPageWindow(CWizardPage& page)
{
    RECT area;
    // The page is moved before it is shown and without a repaint, so it does not appear at its old
    // place first. An area from left 10 to right 310 gives a width of 300.
    if (m_area && m_area(&area))
        MoveWindow(page.m_hWnd, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   FALSE);
    EnableWindow(page.m_hWnd, TRUE);
    ShowWindow(page.m_hWnd, SW_SHOW);
    UpdateWindow(page.m_hWnd);
}

void CWizardWindows::HidePageWindow(CWizardPage& page)
{
    ShowWindow(page.m_hWnd, SW_HIDE);
}

void CWizardWindows::SetCaption(const std::string& text)
{
    SetWindowText(m_sheet.m_hWnd, text);
}

HWND CWizardWindows::Button(int id) const
{
    return m_sheet.GetDlgItem(id);
}

bool CWizardWindows::HasButton(int id) const
{
    return Button(id) != 0;
}

bool CWizardWindows::IsButtonEnabled(int id) const
{
    return IsWindowEnabled(Button(id)) != FALSE;
}

void CWizardWindows::EnableButton(int id, bool enable)
{
    EnableWindow(Button(id), enable);
}

bool CWizardWindows::IsButtonShown(int id) const
{
    // Tests the button's own style bit, so the answer does not depend on whether the sheet itself
    // is visible.
    return (GetWindowStyle(Button(id)) & WS_VISIBLE) != 0;
}

void CWizardWindows::ShowButton(int id, bool show)
{
    ShowWindow(Button(id), show ? SW_SHOW : SW_HIDE);
}

bool CWizardWindows::IsDefaultButton(int id) const
{
    return (GetWindowStyle(Button(id)) & BS_DEFPUSHBUTTON) != 0;
}

bool CWizardWindows::HasFocus(int id) const
{
    const HWND button = Button(id);
    return button != 0 && GetFocus() == button;
}

void CWizardWindows::SetFocus(int id)
{
    if (const HWND button = Button(id))
        ::SetFocus(button);
}

bool CWizardWindows::SharePlace(int id, int other) const
{
    RECT a, b;
    return GetChildRect(Button(id), &a) && GetChildRect(Button(other), &b) && a.left == b.left &&
           a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void CWizardWindows::PostCommand(int id)
{
    // Posted rather than sent: the click is handled from the message loop, after the current
    // handler has returned.
    PostMessage(m_sheet.m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                static_cast<LPARAM>(Button(id)));
}

BOOL CWizardWindows::SaveSheetData()
{
    return m_sheet.UpdateData(TRUE);
}

void CWizardWindows::EndWizard(LRESULT result)
{
    m_sheet.EndDialog(result);
}
