/*
 * Builds a wizard dialog at run time, large enough for its biggest page, and leaves the page
 * handling to m_controller. Pages have to be added before DoModal, which measures their templates
 * in MakeTemplate, records the page area and runs the dialog. OnInitDialog then starts the
 * controller at the chosen page.
 */
#include "console/panes/wizards/PropertySheetEx.h"

#include "platform/base/Errors.h"

#include <QFrame>

#include <algorithm>

namespace
{
constexpr int kMargin = 11;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kGap = 8;
// Room for four buttons and their gaps once Finish stands beside Next.
constexpr int kMinimumWidth = 4 * kButtonWidth + 2 * kGap;
constexpr int kMinimumHeight = 120;
constexpr int IDC_STATIC = -1;
} // namespace

// The lambda reads m_pageArea when it is called, not here; the area has its real value only once
// MakeTemplate has run.
CPropertySheetEx::CPropertySheetEx(std::string caption, HWND parent, UINT selectPage,
                                   UINT watermarkBitmap, UINT headerBitmap)
    : CWizardSheet(
          0, parent,
          [this](RECT* area)
          {
              *area = m_pageArea;
              return TRUE;
          },
          EWizardButtonRule::ByPages)
{
    m_psh.caption = std::move(caption);
    m_psh.nStartPage = selectPage;
    m_psh.watermarkBitmap = watermarkBitmap;
    m_psh.headerBitmap = headerBitmap;
}

void CPropertySheetEx::AddPage(CPropertyPageEx* page)
{
    // A null page is skipped, so no list entry is added for it.
    if (page)
        m_controller.AddPage(page, page->GetTemplateId());
}

// Every page in the list is a CPropertyPageEx: AddPage takes nothing else.
CPropertyPageEx* CPropertySheetEx::GetPage(int index) const
{
    return static_cast<CPropertyPageEx*>(m_controller.GetPage(index));
}

CPropertyPageEx* CPropertySheetEx::GetActivePage() const
{
    return static_cast<CPropertyPageEx*>(m_controller.GetActivePage());
}

CDialogTemplate CPropertySheetEx::MakeTemplate()
{
    // The minimum width is 336, from four buttons and two gaps. A largest page of 400 by 200 gives
    // a page area from (11, 11) to (411, 211) and a dialog 422 wide and 272 high.
    int width = kMinimumWidth;
    int height = kMinimumHeight;
    for (int i = 0; i < GetPageCount(); ++i)
    {
        CDialogTemplate page;
        // A page whose template is not found adds nothing to the size.
        if (GetDialogTemplate(GetPage(i)->GetTemplateId(), &page))
        {
            width = std::max(width, page.width);
            height = std::max(height, page.height);
        }
    }
    m_pageArea = {kMargin, kMargin, kMargin + width, kMargin + height};
    CDialogTemplate t;
    t.caption = m_psh.caption;
    t.width = width + 2 * kMargin;
    const int lineY = m_pageArea.bottom + kMargin;
    const int buttonsY = lineY + 2 + kMargin;
    t.height = buttonsY + kButtonHeight + kMargin;
    // The buttons are placed from the right edge: at a dialog width of 422 Cancel is at 331, Next
    // at 243 and Back at 163. Back touches Next without a gap.
    const int cancelX = t.width - kMargin - kButtonWidth;
    const int nextX = cancelX - kGap - kButtonWidth;
    const int backX = nextX - kButtonWidth;
    CControlTemplate line(IDC_STATIC, EControlKind::Custom, "", kMargin, lineY,
                          t.width - 2 * kMargin, 2);
    line.className = "Static";
    line.create = [](QWidget* parent)
    {
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        return frame;
    };
    t.controls = {
        line,
        {ID_WIZBACK, EControlKind::PushButton, "< &Back", backX, buttonsY, kButtonWidth,
         kButtonHeight},
        {ID_WIZNEXT, EControlKind::DefPushButton, "&Next >", nextX, buttonsY, kButtonWidth,
         kButtonHeight},
        // In Next's place until the sheet has a place of its own for it.
        {ID_WIZFINISH, EControlKind::PushButton, "Finish", nextX, buttonsY, kButtonWidth,
         kButtonHeight, true},
        {IDCANCEL, EControlKind::PushButton, "Cancel", cancelX, buttonsY, kButtonWidth,
         kButtonHeight},
    };
    return t;
}

LRESULT CPropertySheetEx::DoModal()
{
    // The caller must have set PSH_WIZARD; otherwise no window is made, and the result is -1 with
    // the last error set.
    if (!(m_psh.dwFlags & PSH_WIZARD))
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    // The template is built anew for each run, so pages added since the last one are measured too.
    InitModalIndirect(MakeTemplate());
    return CDialog::DoModal();
}

BOOL CPropertySheetEx::OnInitDialog()
{
    // The base call comes first, before the controller starts showing pages in the dialog.
    CDialog::OnInitDialog();
    m_controller.Start(static_cast<int>(m_psh.nStartPage));
    return TRUE;
}
