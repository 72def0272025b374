// The last word of the setup: what to read in the Readme, and whether to open it now.
#pragma once

#include "platform/ui/DialogObject.h"

constexpr UINT IDD_SETUP_FINISHED = 178;
constexpr int IDC_LAUNCH_README = 1119;
constexpr int IDC_SETUP_FINISHED_TEXT = 1120;
constexpr int IDC_SETUP_FINISHED_README = 1121;
constexpr int IDC_SETUP_FINISHED_SECTIONS = 1122;
constexpr int IDC_SETUP_FINISHED_SUPPORT = 1123;

class CSetupFinishedDlg : public CDialog
{
  public:
    explicit CSetupFinishedDlg(HWND parent);

    BOOL m_bLaunchReadme = TRUE;

  protected:
    BOOL DoDataExchange(BOOL saveAndValidate) override;
};

// The line that sends the user to the support for problems.
std::string SetupSupportText();
