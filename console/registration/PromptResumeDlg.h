// "Resume" (dialog 14026): the processes about to be resumed, and whether they go into an
// allow rule so that they are allowed the next time they start. Resizable like the files
// prompt; the check box keeps its place.
#pragma once

#include "console/registration/PromptDialog.h"

#include <string>
#include <vector>

constexpr UINT IDD_PROMPT_RESUME = 14026;
constexpr int IDC_RESUME_TEXT = 1047;
constexpr int IDC_RESUME_LIST = 1046;
constexpr int IDC_RESUME_INSERT = 1119;

constexpr const char* RESUME_QUESTION = "Are you sure you want to resume the following processes?";
constexpr const char* RESUME_INSERT_TEXT = "Insert the resumed processes into an allow rule so "
                                           "that they will be allowed the next time they start.";

class CPromptResumeDlg : public CListPromptDialog
{
  public:
    CPromptResumeDlg(const std::vector<std::string>& entries, HWND parent);

    BOOL m_bInsertIntoRule = FALSE;

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;
};
