// A page of CWizPropSheet: a child dialog with a white background and a bold title line,
// which may embed a second child dialog (a form several pages share) in a frame of its own.
#pragma once

#include "console/panes/wizards/WizardPage.h"

#include <memory>

class QBrush;
class QFont;
class CWizPropSheet;

class CWizPropPage : public CWizardPage
{
  public:
    explicit CWizPropPage(UINT templateId, HWND parent = 0);
    ~CWizPropPage() override;

    // The sheet that made the page, nullptr until then.
    CWizPropSheet* GetSheet() const;

    // Made on first use: bold, 12 and 14 pixels high.
    const QFont& GetTitleFont();
    const QFont& GetLargeTitleFont();

    // The page, then the child.
    BOOL OnKillActive() override;
    BOOL OnSetActive() override;

  protected:
    BOOL OnInitDialog() override;

    // 1: the page and its controls are white with black text; the child keeps the
    // system's colours.
    int m_bWhiteBackground = 1;
    // The embedded child dialog (a member of the derived page), its template and the
    // frame control that receives it.
    CDialog* m_pChild = nullptr;
    WORD m_nChildTemplate = 0;
    int m_nChildFrame = 0;
    // The title control (0: none) and whether it takes the large title font.
    int m_nTitleControl = 0;
    int m_bLargeTitle = 0;

  private:
    void PaintWhite();
    void EmbedChild();

    std::unique_ptr<QFont> m_largeTitleFont;
    std::unique_ptr<QFont> m_titleFont;
    std::unique_ptr<QBrush> m_background;
};
