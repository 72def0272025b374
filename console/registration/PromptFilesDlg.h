// "Insert Files" (dialog 148): a list of entries under a text, with OK and Cancel. The road
// asks with it before inserting and shows its result lists in it (the warning look: the
// exclamation icon, the text in bold and a beep). Resizable; its laid-out size is the least.
#pragma once

#include "console/registration/PromptDialog.h"

#include <string>
#include <vector>

constexpr UINT IDD_PROMPT_FILES = 148;
constexpr int IDC_PROMPT_LIST = 1046;
constexpr int IDC_PROMPT_TEXT = 1047;
constexpr int IDC_PROMPT_ICON = 1048;
constexpr int IDC_PROMPT_BELOW = 1050;
constexpr UINT IDI_PROMPT_WARNING = 149;
constexpr UINT IDI_PROMPT_FILES = 150;

constexpr const char* PROMPT_FILES_CAPTION = "Insert Files";
constexpr const char* PROMPT_FILES_TEXT = "The following files will be inserted into...";

class CPromptFilesDlg : public CListPromptDialog
{
  public:
    CPromptFilesDlg(const std::vector<std::string>& entries, HWND parent);

    std::string m_strCaption;   // empty keeps "Insert Files"
    std::string m_strTextAbove; // empty keeps the template's text
    std::string m_strTextBelow;
    BOOL m_bWarning = FALSE;
    UINT m_nIcon = 0; // 0 keeps the template's icon

  protected:
    void OnInitDialog() override;
};

// The icons of the prompts (149 exclamation, 150 the files), unless the program gave its own.
void EnsurePromptIcons();
