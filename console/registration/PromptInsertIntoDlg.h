// "Insert Files" (dialog 14019): the choice of the rule that program files go into, with
// New... to make one. In topmost mode (a request of another program) it is placed at a
// point of the screen and ends by itself once its parent window or the connection is gone.
#pragma once

#include "console/registration/PromptDialog.h"

#include <string>

class CQuillorvaneDoc;
class CConsoleDialog;
class IRegistrationHost;

constexpr UINT IDD_PROMPT_INSERT_INTO = 14019;
constexpr int IDC_INSERT_INTO_TEXT = 1047;
constexpr int IDC_INSERT_INTO_RULES = 1049;
constexpr int IDC_INSERT_INTO_NEW = 1112;
constexpr UINT INSERT_INTO_TIMER = 0;
constexpr UINT INSERT_INTO_TIMER_MS = 100;

constexpr const char* INSERT_INTO_TEXT =
    "Please choose a rule into which you want the selected program file(s) to be inserted, or "
    "press New to create a new rule.";
constexpr const char* INSERT_INTO_ALL_FILES = "<All Program Files> list only";

class CPromptInsertIntoDlg : public CPromptDialog
{
  public:
    CPromptInsertIntoDlg(CQuillorvaneDoc& doc, IRegistrationHost& host, HWND parent);

    // The chosen rule after OK; empty for All Program Files only.
    std::string m_strRule;
    BOOL m_bTopmost = FALSE;
    POINT m_ptPosition;
    // The new-rule dialog while it runs (closed when the watch ends this dialog).
    CConsoleDialog* m_pChildDlg = nullptr;

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;
    BOOL OnMessage(CWindowMessage& msg) override;

  private:
    void Place();
    void OnOK();
    void OnNewRule();

    CQuillorvaneDoc& m_doc;
    IRegistrationHost& m_host;
};
