/*
 * Builds the rule editor's window as a framed tab strip with one page object below it, and
 * replaces that page whenever the tab changes. A click reaches OnTabChanged, which has the old
 * page save before CreatePage makes the next one. The page, the tab widgets and the tab handle
 * last only as long as the window, while m_nTab stays and picks the page when the window is made
 * again. Resizing runs Layout, which copes with any of these being absent.
 */
#include "console/panes/rules/FrmRule.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRuleGen.h"
#include "console/panes/rules/FrmRuleMask.h"
#include "console/panes/rules/QuarantineRule.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/LeftView.h"
#include "console/shell/MainFrame.h"

#include <QFrame>
#include <QResizeEvent>
#include <QTabBar>

namespace
{
// The form's window: it lays out the tab control whenever it is resized.
class CFormWidget : public QWidget
{
  public:
    CFormWidget(QWidget* parent, std::function<void()> resized)
        : QWidget(parent), m_resized(std::move(resized))
    {
    }

    // The pane is going: a resize of a widget whose deletion was deferred calls nobody.
    void Forget() { m_resized = nullptr; }

  protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Empty after Forget, and calling an empty std::function would throw.
        if (m_resized)
            m_resized();
    }

  private:
    std::function<void()> m_resized;
};
} // namespace

CFrmRule::CFrmRule(CQuillorvaneDoc& doc) : CPaneView(doc) {}

CFrmRule::~CFrmRule()
{
    // The widget's callback holds a plain pointer to this pane, so it is cut before anything is
    // torn down. The teardown happens here because this class's members and overrides are gone
    // once the base destructor runs.
    if (auto* form = dynamic_cast<CFormWidget*>(GetWidget()))
        form->Forget();
    DestroyPage();
    ReleaseWindow();
}

std::string CFrmRule::GetSelectedRuleName() const
{
    return m_pNodeRule ? m_pNodeRule->GetName() : std::string();
}

QWidget* CFrmRule::CreateWidget(QWidget* parent)
{
    return new CFormWidget(parent, [this] { Layout(); });
}

void CFrmRule::OnCreate()
{
    auto* frame = new QFrame(GetWidget());
    frame->setFrameShape(QFrame::StyledPanel);
    m_tabControl = frame;
    m_tabBar = new QTabBar(frame);
    m_tabBar->setDrawBase(false);
    m_hTabs = RegisterWindow(frame, "SysTabControl32", DefWindowProc, GetSafeHwnd());
    m_bReverting = true;
    m_tabBar->addTab("General");
    if (!CQuarantineRule::IsName(GetSelectedRuleName()))
        m_tabBar->addTab("Process Mask");
    // The kept index may come from a rule with two tabs: index 1 with only "General" present falls
    // back to 0.
    if (m_nTab >= m_tabBar->count())
        m_nTab = 0;
    m_tabBar->setCurrentIndex(m_nTab);
    m_bReverting = false;
    // Connected after the tabs are added and the kept one is chosen, since adding the first tab
    // already emits currentChanged. OnTabChanged thus hears only later changes.
    QObject::connect(m_tabBar, &QTabBar::currentChanged,
                     [this](int index) { OnTabChanged(index); });
    frame->show();
    CreatePage();
}

void CFrmRule::OnDestroy()
{
    if (auto* form = dynamic_cast<CFormWidget*>(GetWidget()))
        form->Forget();
    DestroyPage();
    // The cleared members make later calls harmless: Layout and CreatePage return early and the
    // tab getters answer 0 or an empty string.
    m_tabControl = nullptr;
    m_tabBar = nullptr;
    m_hTabs = 0;
}

void CFrmRule::DestroyPage()
{
    if (!m_page)
        return;
    // The page's window goes with the object, its widget later: out of sight now.
    if (QWidget* page = GetWindowWidget(m_page->GetSafeHwnd()))
        page->hide();
    m_page.reset();
}

void CFrmRule::CreatePage()
{
    DestroyPage();
    if (!m_hTabs)
        return;
    if (m_nTab == 0)
        m_page = std::make_unique<CFrmRuleGen>(*this);
    else
        m_page = std::make_unique<CFrmRuleMask>(*this);
    // After a failure no page is left, and DoDataExchange then answers TRUE, so an empty editor
    // doesn't hold the user on the pane.
    if (!m_page->CreatePage(m_hTabs))
    {
        m_page.reset();
        return;
    }
    // Placed before it is shown, so the page first appears at its final position.
    Layout();
    if (QWidget* page = GetWindowWidget(m_page->GetSafeHwnd()))
    {
        page->show();
        page->update();
    }
}

void CFrmRule::Layout()
{
    QWidget* form = GetWidget();
    if (!form || !m_tabControl)
        return;
    // The tab control a little lower than the form's top, its right and bottom edges
    // just beyond the form's; the page below the tabs, inside the control's frame.
    m_tabControl->setGeometry(0, 4, form->width() + 2, form->height() - 4 + 2);
    m_tabBar->setGeometry(0, 0, m_tabControl->width(), m_tabBar->sizeHint().height());
    if (!m_page)
        return;
    if (QWidget* page = GetWindowWidget(m_page->GetSafeHwnd()))
    {
        // QRect::bottom() is the last row inside the tab, hence the 2. In a 400 by 300 form the
        // control is 402 by 298; with tabs 25 high from row 0, bottom is 24, top is 26 and the
        // page is 398 by 270.
        const int top = m_tabBar->tabRect(0).bottom() + 2;
        page->setGeometry(2, top, m_tabControl->width() - 4, m_tabControl->height() - top - 2);
    }
}

int CFrmRule::GetTabCount() const
{
    return m_tabBar ? m_tabBar->count() : 0;
}

std::string CFrmRule::GetTabText(int index) const
{
    return m_tabBar ? m_tabBar->tabText(index).toStdString() : std::string();
}

BOOL CFrmRule::SelectTab(int index)
{
    if (!m_tabBar || index < 0 || index >= m_tabBar->count())
        return FALSE;
    // The signal runs OnTabChanged before this call returns, so m_nTab already tells whether the
    // change held. Choosing the current tab emits nothing and answers TRUE.
    m_tabBar->setCurrentIndex(index);
    return m_nTab == index;
}

void CFrmRule::OnTabChanged(int index)
{
    if (m_bReverting || index == m_nTab)
        return;
    // The page shown saves first; a page that did not keeps its tab.
    if (m_page && !m_page->UpdateData(TRUE))
    {
        // The bar already shows the new tab, so it is set back to m_nTab, which hasn't changed
        // yet. That emits currentChanged again, and the flag ends the nested call at once.
        m_bReverting = true;
        m_tabBar->setCurrentIndex(m_nTab);
        m_bReverting = false;
        return;
    }
    // Set before CreatePage, which chooses the page class by it.
    m_nTab = index;
    CreatePage();
}

BOOL CFrmRule::DoDataExchange(BOOL saveAndValidate)
{
    return m_page ? m_page->UpdateData(saveAndValidate) : TRUE;
}

void CFrmRule::OnInitialUpdate()
{
    UpdateData(FALSE);
}

BOOL CFrmRule::OnUpdateCommand(UINT id, BOOL* enabled)
{
    if (m_page && m_page->OnUpdatePaneCommand(id, enabled))
        return TRUE;
    return CPaneView::OnUpdateCommand(id, enabled);
}

BOOL CFrmRule::OnCommand(UINT id)
{
    if (m_page && m_page->OnPaneCommand(id))
        return TRUE;
    return CPaneView::OnCommand(id);
}

void CFrmRule::NotifyRuleChanged(CRule& rule)
{
    const auto* main = dynamic_cast<const CMainFrame*>(GetHost());
    // Nothing is sent when the host isn't a CMainFrame or has no tree. SendMessage returns only
    // after the tree has handled the message, so the rule's address is valid throughout.
    if (const CLeftView* tree = main ? main->GetLeftView() : nullptr)
        SendMessage(tree->GetHwnd(), WM_RULE_CHANGED, 0, reinterpret_cast<LPARAM>(&rule));
}
