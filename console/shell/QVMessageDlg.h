// The console's own message dialogs: CQVMessageDlg, which can remember the user's answer in
// the profile ("Don't show this message again") and answers by itself from then on, and the
// two dialogs with "All" buttons that let one answer stand for a whole list of files. All
// three grow to fit their text, wrapped to the width of their text control.
#pragma once

#include "console/panes/base/ConsoleDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

constexpr UINT IDD_QV_MESSAGE = 14001;
constexpr UINT IDD_QV_YESNOALL = 14020;
constexpr UINT IDD_QV_OKCANCELALL = 14023;

constexpr int IDC_MSG_ICON = 1048;
constexpr int IDC_MSG_TEXT = 4007;
constexpr int IDC_MSG_DONTASK = 4006;
constexpr int IDC_YESALL = 1123;
constexpr int IDC_NOALL = 1124;
constexpr int IDC_OKALL = 1067;

// Icon resources of the message dialogs.
constexpr UINT IDI_MSG_EXCLAMATION = 149;
constexpr UINT IDI_MSG_INFORMATION = 150;
constexpr UINT IDI_MSG_QUESTION = 151;

// The profile section of remembered answers (below the console's profile key,
// "Software\Mervantel\Quillorvane", unless the program set another).
constexpr const char* QV_MESSAGE_SECTION = "Settings";

// The parent of the message dialogs: the application's main window (0 until it exists).
void SetMessageDialogParent(HWND mainWindow);
HWND GetMessageDialogParent();

// Wraps text to the client width of a text control with the control's font: lines end in
// CR LF in *wrapped; the height in pixels the wrapped text needs (0 for an empty text).
int WrapTextToWidth(HWND control, const std::string& text, std::string* wrapped);

class CQVMessageDlg : public CConsoleDialog
{
  public:
    explicit CQVMessageDlg(HWND parent = 0);

    // DoModal: IDOK, IDCANCEL, IDYES or IDNO, at once from the profile when an answer is
    // remembered; -1 when the dialog could not be shown.
    HWND GetSafeHwnd() const { return m_hwnd; }

    std::string m_strProfileKey; // entry of "Settings"; empty: nothing remembered
    std::string m_strText;
    UINT m_nFlags = MB_YESNO;
    std::string m_strAnswer; // "OK", "Yes" or "No" once answered

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    UINT Kind() const { return m_nFlags & MB_TYPEMASK; }
    // The result a remembered answer gives, 0 when none stands.
    LRESULT RememberedResult() const;
    void SetIcon();
    // Stores the answer when a key is set and the box is ticked.
    void SaveAnswer();
};

// The dialogs with "All" buttons: each button ends the dialog with its own id.
class CQVMsgAllDlg : public CConsoleDialog
{
  public:
    std::string m_strText;
    UINT m_nFlags = MB_ICONQUESTION; // set by callers; changes nothing here

  protected:
    CQVMsgAllDlg(UINT templateId, HWND parent, std::vector<int> buttons);
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    std::vector<int> m_buttons;
};

// Yes / Yes All / No / No All / Cancel: IDYES, IDC_YESALL, IDNO, IDC_NOALL or IDCANCEL.
class CQVMsgYesNoAll : public CQVMsgAllDlg
{
  public:
    explicit CQVMsgYesNoAll(HWND parent = 0);
};

// OK / OK All / Cancel: IDOK, IDC_OKALL or IDCANCEL.
class CQVMsgOkCancelAll : public CQVMsgAllDlg
{
  public:
    explicit CQVMsgOkCancelAll(HWND parent = 0);
};

// The three dialogs with the main window as parent.
int MessageBoxDontAsk(const std::string& text, UINT flags, const std::string& key);
int MessageBoxYesNoAll(const std::string& text, UINT flags);
int MessageBoxOkCancelAll(const std::string& text, UINT flags);
