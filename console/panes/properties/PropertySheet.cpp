/*
 * Runs a tabbed dialog whose pages are child dialogs, each created when its tab is first shown.
 * Pages must be added before the sheet is opened, since the layout is sized from them and the tabs
 * are made from them at initialisation. One index links a page, its created flag and its tab, and
 * SetActivePage is where the shown page changes. OK and Apply both go through ApplyPages, which
 * asks the created pages in order and stops at the first refusal.
 */
#include "console/panes/properties/PropertySheet.h"

#include <QFrame>
#include <QTabBar>

#include <algorithm>

namespace
{
constexpr int kMargin = 8;
constexpr int kTabHeight = 28;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kGap = 6;
// Three buttons and the two gaps between them: 3 * 80 + 2 * 6 = 252, so narrow pages still leave
// room for the row.
constexpr int kMinimumWidth = 3 * kButtonWidth + 2 * kGap;
constexpr int kMinimumHeight = 120;
constexpr int IDC_SHEET_FRAME = -1;

QTabBar* Tabs(HWND sheet)
{
    return qobject_cast<QTabBar*>(GetWindowWidget(GetDlgItem(sheet, IDC_SHEET_TABS)));
}
} // namespace

// ---- page ---------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, std::string caption)
    : CDialog(templateId), m_strCaption(std::move(caption))
{
}

void CPropertyPage::SetModified(BOOL changed)
{
    m_bModified = changed ? TRUE : FALSE;
    // Before its first showing a page has no sheet, and the flag is then only kept.
    if (m_pSheet)
        m_pSheet->OnPageModified();
}

LRESULT CPropertyPage::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_CLOSE)
    {
        // Closing a page means closing the whole sheet. The message is posted, not sent, so this
        // handler returns before the sheet destroys the page; TRUE keeps the base class from
        // closing the page alone.
        if (m_pSheet && m_pSheet->m_hWnd)
            PostMessage(m_pSheet->m_hWnd, WM_CLOSE, 0, 0);
        return TRUE;
    }
    return CDialog::WindowProc(msg);
}

// ---- sheet --------------------------------------------------------------------------------

CPropertySheet::CPropertySheet(std::string caption, HWND parent)
    : CDialog(0, parent), m_strCaption(std::move(caption))
{
}

// The sheet keeps the bare pointer and never deletes it, so the page must outlive the sheet's
// window. The created flag is added in step, as both vectors share one index.
void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (!page)
        return;
    m_pages.push_back(page);
    m_created.push_back(FALSE);
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return GetPage(m_nActive);
}

// Sizes the sheet to its largest page. A single page of 380 by 400 gives the area (9, 37) to (389,
// 437), a sheet 398 wide and 480 high, and buttons at y = 446 with OK at x = 138, Cancel at 224
// and Apply at 310. A page whose template is not registered adds nothing to the size.
CDialogTemplate CPropertySheet::MakeTemplate()
{
    int width = kMinimumWidth;
    int height = kMinimumHeight;
    for (CPropertyPage* page : m_pages)
    {
        CDialogTemplate t;
        if (GetDialogTemplate(page->GetTemplateId(), &t))
        {
            width = std::max(width, t.width);
            height = std::max(height, t.height);
        }
    }
    const int top = kMargin + kTabHeight;
    m_pageArea = {kMargin + 1, top + 1, kMargin + 1 + width, top + 1 + height};
    CDialogTemplate t;
    t.caption = m_strCaption;
    t.width = width + 2 * kMargin + 2;
    const int buttonsY = m_pageArea.bottom + 1 + kMargin;
    t.height = buttonsY + kButtonHeight + kMargin;
    const int applyX = t.width - kMargin - kButtonWidth;
    const int cancelX = applyX - kGap - kButtonWidth;
    const int okX = cancelX - kGap - kButtonWidth;

    CControlTemplate tabs(IDC_SHEET_TABS, EControlKind::Custom, "", kMargin, kMargin,
                          t.width - 2 * kMargin, kTabHeight);
    tabs.className = "SysTabControl32";
    tabs.create = [](QWidget* parent)
    {
        auto* bar = new QTabBar(parent);
        bar->setExpanding(false);
        bar->setDrawBase(false);
        return bar;
    };
    CControlTemplate frame(IDC_SHEET_FRAME, EControlKind::Custom, "", kMargin, top, width + 2,
                           height + 2);
    frame.className = "Static";
    frame.create = [](QWidget* parent)
    {
        auto* box = new QFrame(parent);
        box->setFrameStyle(QFrame::Box | QFrame::Plain);
        box->setEnabled(false);
        return box;
    };
    t.controls = {
        frame,
        tabs,
        {IDOK, EControlKind::DefPushButton, "OK", okX, buttonsY, kButtonWidth, kButtonHeight},
        {IDCANCEL, EControlKind::PushButton, "Cancel", cancelX, buttonsY, kButtonWidth,
         kButtonHeight},
        {ID_APPLY_NOW, EControlKind::PushButton, "&Apply", applyX, buttonsY, kButtonWidth,
         kButtonHeight, false, true},
    };
    return t;
}

LRESULT CPropertySheet::DoModal()
{
    InitModalIndirect(MakeTemplate());
    return CDialog::DoModal();
}

BOOL CPropertySheet::CreateModeless()
{
    return CreateIndirect(MakeTemplate(), m_hWndParent);
}

BOOL CPropertySheet::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (QTabBar* tabs = Tabs(m_hWnd))
    {
        m_bChoosingTab = true;
        for (CPropertyPage* page : m_pages)
            tabs->addTab(QString::fromStdString(page->GetCaption()));
        m_bChoosingTab = false;
        // Connected after the tabs are in, because adding the first tab to an empty bar makes it
        // current and emits currentChanged.
        QObject::connect(tabs, &QTabBar::currentChanged, [this](int index) { OnTabChosen(index); });
    }
    SetActivePage(0);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index)
{
    CPropertyPage* next = GetPage(index);
    if (!next || !m_hWnd)
        return FALSE;
    if (index == m_nActive)
        return TRUE;
    if (CPropertyPage* shown = GetActivePage())
    {
        // The shown page may refuse to be left; asking it first means nothing has changed yet when
        // it does.
        if (!shown->OnKillActive())
            return FALSE;
        ShowWindow(shown->m_hWnd, SW_HIDE);
    }
    const size_t i = static_cast<size_t>(index);
    if (!m_created[i])
    {
        // The page knows its sheet while its dialog initialises.
        next->m_pSheet = this;
        if (!next->CreateAsChild(next->GetTemplateId(), m_hWnd))
            return FALSE;
        // Set only once the dialog exists, as ApplyPages and OnDestroy rely on it to skip pages
        // without a window.
        m_created[i] = TRUE;
    }
    m_nActive = index;
    MoveWindow(next->m_hWnd, m_pageArea.left, m_pageArea.top, m_pageArea.right - m_pageArea.left,
               m_pageArea.bottom - m_pageArea.top, FALSE);
    ShowWindow(next->m_hWnd, SW_SHOW);
    // Brings the bar along when the switch came from code. After a click it already stands on the
    // index; otherwise setCurrentIndex emits currentChanged at once, and the flag makes
    // OnTabChosen ignore it.
    if (QTabBar* tabs = Tabs(m_hWnd); tabs && tabs->currentIndex() != index)
    {
        m_bChoosingTab = true;
        tabs->setCurrentIndex(index);
        m_bChoosingTab = false;
    }
    next->OnSetActive();
    return TRUE;
}

void CPropertySheet::OnTabChosen(int index)
{
    if (m_bChoosingTab)
        return;
    if (!SetActivePage(index))
    {
        // The shown page kept the user: its tab stays the current one.
        m_bChoosingTab = true;
        if (QTabBar* tabs = Tabs(m_hWnd))
            tabs->setCurrentIndex(m_nActive);
        m_bChoosingTab = false;
    }
}

// Only the shown page is asked to validate, since the others were asked when they were left. Pages
// never opened are skipped. With three opened pages where the second refuses, the first stays
// applied, the second is brought to the front and the third is not asked.
BOOL CPropertySheet::ApplyPages()
{
    CPropertyPage* shown = GetActivePage();
    if (shown && !shown->OnKillActive())
        return FALSE;
    for (size_t i = 0; i < m_pages.size(); ++i)
    {
        if (!m_created[i])
            continue;
        if (!m_pages[i]->OnApply())
        {
            SetActivePage(static_cast<int>(i));
            return FALSE;
        }
        // Cleared directly instead of through SetModified, so the Apply button is updated once,
        // after the loop.
        m_pages[i]->m_bModified = FALSE;
    }
    OnPageModified();
    return TRUE;
}

void CPropertySheet::OnPageModified()
{
    const bool any = std::any_of(m_pages.begin(), m_pages.end(),
                                 [](const CPropertyPage* page) { return page->IsModified(); });
    EnableWindow(GetDlgItem(ID_APPLY_NOW), any ? TRUE : FALSE);
}

void CPropertySheet::OnOK()
{
    if (ApplyPages())
        EndDialog(IDOK);
}

// Drops only what was not applied yet; changes sent by an earlier Apply are not undone.
void CPropertySheet::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CPropertySheet::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if (id == ID_APPLY_NOW)
    {
        // The result is not needed: the sheet stays open either way, and a refusing page has been
        // brought forward.
        ApplyPages();
        return TRUE;
    }
    return CDialog::OnCommand(id, notifyCode, control);
}

// Leaves the sheet and its pages ready to be opened again. Clearing the sheet pointer keeps a
// later SetModified on a surviving page from reaching this sheet, and without the reset to -1
// SetActivePage(0) could take the first page as already shown and never create it.
void CPropertySheet::OnDestroy()
{
    for (size_t i = 0; i < m_pages.size(); ++i)
    {
        if (m_created[i])
            m_pages[i]->DestroyWindow();
        m_pages[i]->m_pSheet = nullptr;
        m_created[i] = FALSE;
    }
    m_nActive = -1;
}
