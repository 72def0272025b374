/*
 * Moves the wizard between pages and decides when it may end. Back and Next ask the active page
 * where to go, show the target through ShowPage and then adjust the buttons. The active page is
 * not stored but found by its flag, which ShowPage, LeaveActive and DestroyPages maintain. Button
 * changes switch on what is needed before switching anything off, so that the focus has somewhere
 * to go.
 */
#include "console/panes/wizards/WizardController.h"

#include "console/panes/wizards/WizardIds.h"

#include <algorithm>

CWizardController::CWizardController(IWizardView& view, EWizardButtonRule rule)
    : m_view(view), m_rule(rule)
{
}

void CWizardController::AddPage(CWizardPage* page, DWORD pageId)
{
    if (!page)
        return;
    // Replaces the template id that the page took as its id when constructed.
    page->SetPageId(pageId);
    m_pages.push_back(page);
}

CWizardPage* CWizardController::GetPage(int index) const
{
    // Index -1 gives nullptr too, which covers GetLastPage on an empty wizard and Back on the
    // first page.
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CWizardController::GetPageIndex(const CWizardPage* page) const
{
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CWizardPage* CWizardController::FindPage(DWORD pageId) const
{
    for (CWizardPage* page : m_pages)
        if (page->GetPageId() == pageId)
            return page;
    return nullptr;
}

CWizardPage* CWizardController::GetActivePage() const
{
    for (CWizardPage* page : m_pages)
        if (page->IsActive())
            return page;
    return nullptr;
}

BOOL CWizardController::LeaveActive(BOOL validate)
{
    CWizardPage* active = GetActivePage();
    if (!active)
        return TRUE;
    // The page validates while it is still visible and active, so a refusal changes nothing.
    if (validate && !active->OnKillActive())
        return FALSE;
    m_view.HidePageWindow(*active);
    active->m_bActive = FALSE;
    return TRUE;
}

BOOL CWizardController::ShowPage(CWizardPage* page, BOOL validate)
{
    // A page outside the list could be shown but never found again as the active one.
    if (GetPageIndex(page) < 0)
        return FALSE;
    // The new page is made before the old one is left, so a failure here keeps the old page on
    // screen.
    if (!page->m_bCreated)
    {
        if (!m_view.CreatePageWindow(*page))
            return FALSE;
        // Set before OnCreatePage so that DestroyPages also removes the window of a page that
        // refuses.
        page->m_bCreated = TRUE;
        if (!page->OnCreatePage())
            return FALSE;
    }
    if (!LeaveActive(validate))
        return FALSE;
    // A page without a title keeps the caption already there.
    if (!page->GetTitle().empty())
        m_view.SetCaption(page->GetTitle());
    m_view.ShowPageWindow(*page);
    // The active flag is set only afterwards: GetActivePage called from within OnSetActive does
    // not find this page yet.
    page->OnSetActive();
    page->m_bActive = TRUE;
    return TRUE;
}

void CWizardController::Start(int firstIndex)
{
    LeaveActive(TRUE);
    // The buttons come before the page, so that what a page asks for in OnSetActive overrides
    // these defaults. Under BySheet a single page gets Finish at once, while two or more get Next.
    if (m_rule == EWizardButtonRule::BySheet)
    {
        const bool several = GetPageCount() >= 2;
        ApplyButtons({{ID_WIZBACK, false}, {ID_WIZNEXT, several}, {ID_WIZFINISH, !several}});
    }
    else
        SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    CWizardPage* first = GetPage(firstIndex);
    ShowPage(first ? first : GetFirstPage(), TRUE);
}

// Changes only what the move can affect. With three pages, Next to the third turns Finish and Back
// on and Next off; Back to the second then turns Finish off and Next on, and leaves Back alone.
void CWizardController::ButtonsAfterMove(const CWizardPage* target, bool forward)
{
    if (m_rule != EWizardButtonRule::BySheet)
        return;
    // Finish only on the last page: elsewhere a finish would leave the last page unread.
    const bool last = target == GetLastPage();
    std::vector<CButtonState> states = {{ID_WIZFINISH, last}};
    if (forward)
    {
        states.push_back({ID_WIZBACK, true});
        if (last)
            states.push_back({ID_WIZNEXT, false});
    }
    else
    {
        states.push_back({ID_WIZNEXT, true});
        if (target == GetFirstPage())
            states.push_back({ID_WIZBACK, false});
    }
    ApplyButtons(states);
}

LRESULT CWizardController::Move(bool forward)
{
    CWizardPage* active = GetActivePage();
    if (!active)
        return WIZARD_STAY;
    const LRESULT r = forward ? active->OnWizardNext() : active->OnWizardBack();
    if (r == WIZARD_STAY)
        return WIZARD_STAY;
    // From index 1 Next leads to index 2; past either end GetPage gives nullptr and the wizard
    // stays. Since 0 means the neighbour, a page with id 0 cannot be named as a target.
    CWizardPage* target = r == WIZARD_NEIGHBOUR ? GetPage(GetPageIndex(active) + (forward ? 1 : -1))
                                                : FindPage(static_cast<DWORD>(r));
    // Back never validates the page it leaves; Next does.
    if (!target || !ShowPage(target, forward))
        return WIZARD_STAY;
    ButtonsAfterMove(target, forward);
    return 0;
}

BOOL CWizardController::Finish()
{
    CWizardPage* active = GetActivePage();
    if (active && !active->OnKillActive())
        return FALSE;
    // The last page's data is read before anything finishes, also when Finish was pressed
    // elsewhere; when it does not validate, the user is taken there.
    CWizardPage* last = GetLastPage();
    // A last page that was never shown has no controls to read and is passed over.
    if (last && last != active && last->IsCreated() && !last->OnKillActive())
    {
        // No validation here: the active page has just passed its own.
        if (ShowPage(last, FALSE))
            ButtonsAfterMove(last, true);
        return FALSE;
    }
    // Stops at the first refusal. Pages asked before it have already run OnWizardFinish and run it
    // again on the next attempt, so overrides must bear repeated calls.
    for (CWizardPage* page : m_pages)
        if (page->IsCreated() && !page->OnWizardFinish())
            return FALSE;
    if (!m_view.SaveSheetData())
        return FALSE;
    m_view.EndWizard(ID_WIZFINISH);
    return TRUE;
}

BOOL CWizardController::Cancel()
{
    // Nothing is validated or saved on this way out.
    for (CWizardPage* page : m_pages)
        if (page->IsCreated() && !page->OnQueryCancel())
            return FALSE;
    m_view.EndWizard(IDCANCEL);
    return TRUE;
}

void CWizardController::Enter()
{
    // The search ends at the first default button, even if it cannot be used.
    for (int id : {ID_WIZFINISH, ID_WIZBACK, ID_WIZNEXT})
        if (m_view.HasButton(id) && m_view.IsDefaultButton(id))
        {
            // A disabled default is not clicked: Enter must not finish what Finish may not.
            if (IsUsable(id))
                m_view.PostCommand(id);
            return;
        }
}

void CWizardController::DestroyPages()
{
    for (CWizardPage* page : m_pages)
    {
        if (!page->IsCreated())
            continue;
        // The page is told while its window still exists. Clearing the flags afterwards makes a
        // second call harmless and lets a later run create the page again; m_bFirstActivation is
        // not reset.
        page->OnDestroyPage();
        m_view.DestroyPageWindow(*page);
        page->m_bCreated = FALSE;
        page->m_bActive = FALSE;
    }
}

void CWizardController::EnableButton(int id, BOOL enable)
{
    if (!enable && m_view.HasFocus(id))
    {
        const int neighbour = id == ID_WIZNEXT     ? ID_WIZBACK
                              : id == ID_WIZBACK   ? ID_WIZNEXT
                              : id == ID_WIZFINISH ? ID_WIZBACK
                                                   : 0;
        if (neighbour && m_view.HasButton(neighbour))
            m_view.SetFocus(neighbour);
    }
    m_view.EnableButton(id, enable != FALSE);
}

// Going from the first to the last of two pages with the focus on Next, Back is enabled first and
// can then take the focus when Next is disabled. In the opposite order Back would still be
// disabled and could not take it.
void CWizardController::ApplyButtons(const std::vector<CButtonState>& states)
{
    for (const CButtonState& s : states)
        if (s.enable)
            EnableButton(s.id, TRUE);
    for (const CButtonState& s : states)
        if (!s.enable)
            EnableButton(s.id, FALSE);
}

bool CWizardController::IsUsable(int id) const
{
    return m_view.HasButton(id) && m_view.IsButtonEnabled(id) && m_view.IsButtonShown(id);
}

// Works in three passes: switch on, move the focus, switch off. With Finish lying on Next,
// PSWIZB_BACK and PSWIZB_FINISH show Finish and hide Next; PSWIZB_DISABLEDFINISH does the same but
// leaves Finish greyed. When the two lie apart, visibility stays as it is.
void CWizardController::SetWizardButtons(DWORD flags)
{
    const bool onNext = m_view.SharePlace(ID_WIZNEXT, ID_WIZFINISH);
    const bool finishInstead = onNext && (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    struct CWanted
    {
        int id;
        bool enable;
        bool show;
    };
    const CWanted wanted[] = {
        {ID_WIZBACK, (flags & PSWIZB_BACK) != 0, m_view.IsButtonShown(ID_WIZBACK)},
        {ID_WIZNEXT, (flags & PSWIZB_NEXT) != 0,
         onNext ? !finishInstead : m_view.IsButtonShown(ID_WIZNEXT)},
        {ID_WIZFINISH, (flags & PSWIZB_FINISH) != 0,
         onNext ? finishInstead : m_view.IsButtonShown(ID_WIZFINISH)},
    };
    // Judges by the wanted state, because the view still shows a mixture of old and new at that
    // point.
    const auto usableAfter = [&](int id)
    {
        return m_view.HasButton(id) &&
               std::any_of(std::begin(wanted), std::end(wanted),
                           [id](const CWanted& w) { return w.id == id && w.enable && w.show; });
    };
    // Noted before any button changes, since the changes themselves may move the focus.
    int focused = 0;
    for (const CWanted& w : wanted)
        if (m_view.HasButton(w.id) && m_view.HasFocus(w.id))
            focused = w.id;
    for (const CWanted& w : wanted)
    {
        if (!m_view.HasButton(w.id))
            continue;
        if (w.enable)
            m_view.EnableButton(w.id, true);
        if (w.show)
            m_view.ShowButton(w.id, true);
    }
    // If Next had the focus and Finish takes its place, Finish gets it. When no button will be
    // usable, the focus is not moved here.
    if (focused && !usableAfter(focused))
        for (int next : {ID_WIZNEXT, ID_WIZFINISH, ID_WIZBACK})
            if (next != focused && usableAfter(next))
            {
                m_view.SetFocus(next);
                break;
            }
    for (const CWanted& w : wanted)
    {
        if (!m_view.HasButton(w.id))
            continue;
        if (!w.enable)
            m_view.EnableButton(w.id, false);
        if (!w.show)
            m_view.ShowButton(w.id, false);
    }
}

bool CWizardController::AcceptsCommand(int id) const
{
    if (id != ID_WIZBACK && id != ID_WIZNEXT && id != ID_WIZFINISH)
        return true;
    // A sheet without the button still accepts its command.
    return !m_view.HasButton(id) || IsUsable(id);
}
