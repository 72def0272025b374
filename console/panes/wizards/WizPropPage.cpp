/*
 * Dresses a wizard page when its dialog is initialised and moves data between its controls and its
 * members, taking an embedded child dialog along. Initialisation paints the page, sets the title
 * font and then creates the child, which gets its own palette. Later activations refill both
 * dialogs, and leaving with validation reads both back.
 */
#include "console/panes/wizards/WizPropPage.h"

#include "console/panes/wizards/WizPropSheet.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QWidget>

namespace
{
QFont MakeTitleFont(int pixels)
{
    QFont font;
    // The family the dialogs were drawn with; where it is missing, the dialogs' own.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QApplication::font().family()});
    font.setPixelSize(pixels);
    font.setWeight(QFont::Bold);
    return font;
}
} // namespace

CWizPropPage::CWizPropPage(UINT templateId, HWND parent) : CWizardPage(templateId, parent) {}

// Defined here because the header only declares QFont and QBrush, and unique_ptr needs the
// complete types to delete them.
CWizPropPage::~CWizPropPage() = default;

CWizPropSheet* CWizPropPage::GetSheet() const
{
    // Also nullptr when the page sits on a sheet that is not a CWizPropSheet.
    return dynamic_cast<CWizPropSheet*>(GetSheetDialog());
}

const QFont& CWizPropPage::GetTitleFont()
{
    if (!m_titleFont)
        m_titleFont = std::make_unique<QFont>(MakeTitleFont(12));
    return *m_titleFont;
}

const QFont& CWizPropPage::GetLargeTitleFont()
{
    if (!m_largeTitleFont)
        m_largeTitleFont = std::make_unique<QFont>(MakeTitleFont(14));
    return *m_largeTitleFont;
}

BOOL CWizPropPage::OnKillActive()
{
    if (!UpdateData(TRUE))
        return FALSE;
    // Reached only when the page's own data was accepted; a child that refuses its data keeps the
    // user on the page as well.
    return !m_pChild || m_pChild->UpdateData(TRUE);
}

BOOL CWizPropPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    if (m_pChild)
        m_pChild->UpdateData(FALSE);
    return TRUE;
}

BOOL CWizPropPage::OnInitDialog()
{
    CWizardPage::OnInitDialog();
    // Must exist before PaintWhite, which dereferences it.
    if (!m_background)
        m_background = std::make_unique<QBrush>(Qt::white);
    if (m_bWhiteBackground)
        PaintWhite();
    if (m_nTitleControl)
        if (QWidget* title = GetWindowWidget(GetDlgItem(m_nTitleControl)))
        {
            title->setFont(m_bLargeTitle ? GetLargeTitleFont() : GetTitleFont());
            title->update();
        }
    if (m_pChild)
        EmbedChild();
    return TRUE;
}

void CWizPropPage::PaintWhite()
{
    QWidget* page = GetWindowWidget(m_hWnd);
    if (!page)
        return;
    // Statics, edits, lists, check boxes and scroll bars take the page's colours; push
    // buttons keep their face.
    QPalette palette = page->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        palette.setBrush(role, *m_background);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, Qt::black);
    page->setPalette(palette);
    page->setAutoFillBackground(true);
}

void CWizPropPage::EmbedChild()
{
    RECT frame;
    // Without a usable frame the child is still created and shown, only not moved.
    const bool placed = GetChildRect(GetDlgItem(m_nChildFrame), &frame);
    if (!m_pChild->CreateAsChild(m_nChildTemplate, m_hWnd))
        return;
    // A plain dialog: the system's colours, not the page's white.
    if (QWidget* child = GetWindowWidget(m_pChild->m_hWnd))
    {
        child->setPalette(QApplication::palette());
        child->setAutoFillBackground(true);
    }
    if (placed)
    {
        // Inside the frame's line at the left and at the top.
        frame.left += 1;
        frame.top += 1;
        // Right and bottom stay as they were, so the size shrinks by the same pixel: a frame from
        // 10 to 110 puts the child at 11 with a width of 99.
        MoveWindow(m_pChild->m_hWnd, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, FALSE);
    }
    ShowWindow(m_pChild->m_hWnd, SW_SHOW);
}
