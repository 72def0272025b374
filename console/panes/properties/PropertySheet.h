// A tabbed property sheet: one tab per page, each page a child dialog of its own template made
// when its tab is first chosen, and OK, Cancel and Apply below. Leaving a page validates it;
// OK and Apply apply every page that was made, and a page that refuses keeps the sheet open.
#pragma once

#include "platform/ui/DialogObject.h"

#include <string>
#include <vector>

class CPropertySheet;

// The tab control and the Apply button of the sheet.
constexpr int IDC_SHEET_TABS = 12320;
constexpr int ID_APPLY_NOW = 12321;

class CPropertyPage : public CDialog
{
  public:
    // The tab shows the caption.
    CPropertyPage(UINT templateId, std::string caption);

    const std::string& GetCaption() const { return m_strCaption; }
    // The sheet that shows the page; nullptr until the page's window exists.
    CPropertySheet* GetSheet() const { return m_pSheet; }
    // Marks the page as changed: the sheet's Apply button follows.
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return m_bModified; }

    // The page is left or the sheet applied: its data is saved and checked; FALSE keeps the
    // user on the page.
    virtual BOOL OnKillActive() { return UpdateData(TRUE); }
    // The page has become the shown one.
    virtual BOOL OnSetActive() { return TRUE; }
    // OK or Apply: the page's changes take effect; FALSE keeps the sheet open.
    virtual BOOL OnApply() { return TRUE; }

  protected:
    // Closing a page's window closes the sheet.
    LRESULT WindowProc(CWindowMessage& msg) override;

  private:
    friend class CPropertySheet;

    std::string m_strCaption;
    CPropertySheet* m_pSheet = nullptr;
    BOOL m_bModified = FALSE;
};

class CPropertySheet : public CDialog
{
  public:
    explicit CPropertySheet(std::string caption, HWND parent = 0);

    // Appends a page (the caller owns it and frees it after the sheet).
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_nActive; }
    const std::string& GetCaption() const { return m_strCaption; }

    // Shows another page after the shown one was left; FALSE when it stayed.
    BOOL SetActivePage(int index);
    // What Apply does (OK too, before it closes): the shown page is checked, then every
    // page that was made applies; FALSE when one refused.
    BOOL ApplyPages();
    // Called by the pages.
    void OnPageModified();

    // Modal, opening on the first page: IDOK or IDCANCEL.
    LRESULT DoModal() override;
    // Modeless and shown (the tests' way); the sheet ends as a modal one would.
    BOOL CreateModeless();

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    void OnDestroy() override;

  private:
    CDialogTemplate MakeTemplate();
    void OnTabChosen(int index);

    std::string m_strCaption;
    std::vector<CPropertyPage*> m_pages;
    std::vector<BOOL> m_created;
    int m_nActive = -1;
    RECT m_pageArea{};
    bool m_bChoosingTab = false;
};
