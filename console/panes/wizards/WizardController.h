// The wizards' state machine: the pages in their order, which one is shown, where Back and
// Next lead, what is validated, which pages are asked on Finish and Cancel, and the state
// and focus of the Back, Next and Finish buttons. Both wizard sheets run on it; it sees
// windows only through IWizardView, so it can be driven without any.
#pragma once

#include "console/panes/wizards/WizardPage.h"
#include "console/panes/wizards/WizardView.h"

#include <vector>

// Who sets the buttons when the wizard moves.
enum class EWizardButtonRule
{
    // The sheet: Back is off on the first page; Next is off and Finish on on the last page,
    // and Finish is on there only.
    BySheet,
    // The pages, through SetWizardButtons when they are activated.
    ByPages,
};

class CWizardController
{
  public:
    CWizardController(IWizardView& view, EWizardButtonRule rule);

    // Appends the page (the sheet does not own it) and gives it the id.
    void AddPage(CWizardPage* page, DWORD pageId);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    // nullptr when the index is out of range.
    CWizardPage* GetPage(int index) const;
    // -1 when the page is not in the wizard.
    int GetPageIndex(const CWizardPage* page) const;
    // The first page with the id, nullptr when none.
    CWizardPage* FindPage(DWORD pageId) const;
    CWizardPage* GetFirstPage() const { return GetPage(0); }
    CWizardPage* GetLastPage() const { return GetPage(GetPageCount() - 1); }
    // The first page whose active flag is set, nullptr when none.
    CWizardPage* GetActivePage() const;

    // Shows the page: made on first show, the active page left (validated when asked),
    // placed and activated. FALSE when it is not shown (the old page stays).
    BOOL ShowPage(CWizardPage* page, BOOL validate);

    // The sheet's start: the buttons set, the page of the index (the first when out of
    // range) shown.
    void Start(int firstIndex = 0);
    // Back (never validates) and Next (validates): 0 when the wizard moved, -1 when it
    // stayed.
    LRESULT Back() { return Move(false); }
    LRESULT Next() { return Move(true); }
    // Finish: TRUE when the wizard ended with ID_WIZFINISH.
    BOOL Finish();
    // Cancel: TRUE when every created page agreed and the wizard ended with IDCANCEL.
    BOOL Cancel();
    // The Enter key: the first of Finish, Back and Next that has the default style gets its
    // command posted, when it is usable.
    void Enter();
    // Before the sheet's window goes: every created page is told and its window destroyed.
    void DestroyPages();

    // Disabling the focused button first moves the focus to its neighbour: from Finish to
    // Back, from Back to Next, from Next to Back.
    void EnableButton(int id, BOOL enable);
    // The buttons as a page asks for them (PSWIZB_*). While Finish lies on Next, it takes
    // Next's place when asked for and Next is hidden; a focused button that can no longer
    // be used hands the focus to the first usable of Next, Finish and Back.
    void SetWizardButtons(DWORD flags);
    // A wizard button's command counts only while the button can be clicked; commands of
    // other ids always count.
    bool AcceptsCommand(int id) const;

  private:
    struct CButtonState
    {
        int id;
        bool enable;
    };
    // Enables first, then disables, so that a focus leaving a disabled button finds its
    // neighbour usable.
    void ApplyButtons(const std::vector<CButtonState>& states);
    LRESULT Move(bool forward);
    void ButtonsAfterMove(const CWizardPage* target, bool forward);
    BOOL LeaveActive(BOOL validate);
    bool IsUsable(int id) const;

    IWizardView& m_view;
    EWizardButtonRule m_rule;
    std::vector<CWizardPage*> m_pages;
};
