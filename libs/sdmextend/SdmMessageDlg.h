// A message dialog that can remember the user's answer: with a value name, a ticked check
// box stores the answer ("Yes", "No" or "OK") as a string value, and later questions of the
// same name are answered from it without showing the dialog. The dialog's template
// (14001: message 4007, check box 4006, buttons 6 and 7) comes from the program that loads
// the library. Answers are kept per user: by default under HKEY_CURRENT_USER
// "SOFTWARE\Mervantel\SolvendaManager"; a program may give its own key.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <string>

constexpr UINT IDD_SDM_MESSAGE_DLG = 14001;
constexpr int IDC_SDM_MESSAGE = 4007;
constexpr int IDC_SDM_REMEMBER = 4006;
constexpr int IDC_SDM_BUTTON_YES = 6;
constexpr int IDC_SDM_BUTTON_NO = 7;

class CSdmMessageDlg
{
  public:
    explicit CSdmMessageDlg(HWND parent = 0);
    virtual ~CSdmMessageDlg();
    CSdmMessageDlg(const CSdmMessageDlg&) = delete;
    CSdmMessageDlg& operator=(const CSdmMessageDlg&) = delete;

    // Where this dialog keeps remembered answers.
    void SetAnswerStore(HKEY root, const std::string& keyPath);

    // The remembered answer (511 characters; the two characters "\n" become a line break):
    // 1, or 0 with the text emptied.
    BOOL GetCustomValue(const char* name, std::string& text) const;
    BOOL SetCustomValue(const char* name, const char* text) const;

    // Runs the dialog modally: at once with the remembered answer when there is one that
    // fits the type (IDOK for the OK types, IDYES or IDNO), else shown; its end (IDYES,
    // IDNO, IDOK, IDCANCEL), or -1 when it could not be shown.
    LRESULT DoModal();

    // The question of a value name as an apply asks it: without a user interface (the
    // modal owner is SDM_NO_UI_WND) only a remembered "yes" answers IDYES, anything else
    // IDNO; with one, the dialog with the modal owner.
    static int AskRemembered(const char* valueName, const std::string& message, UINT type);

    std::string m_strValueName; // empty: the answer is not offered to be remembered
    std::string m_strMessage;
    UINT m_nType = MB_YESNO;
    std::string m_strAnswer; // set by the buttons

    HWND GetSafeHwnd() const { return m_hWnd; }

  protected:
    // saving false: on showing; true: on ending (stores a ticked answer).
    virtual void DoDataExchange(bool saving);
    virtual BOOL OnInitDialog();
    // Enter and Escape do not end the dialog.
    virtual void OnOK() {}
    virtual void OnCancel() {}
    void OnYes();
    void OnNo();
    void FitMessageInsideCtrl();

  private:
    LRESULT Handle(CWindowMessage& msg);
    bool IsOkType() const;
    // The end a remembered answer gives, 0 when there is none that fits.
    LRESULT RememberedEnd() const;

    HWND m_hParent;
    HWND m_hWnd = 0;
    HKEY m_hStoreRoot = HKEY_CURRENT_USER;
    std::string m_strStoreKey;
};
