// The pattern dialog of the script-filter form: one file name pattern and whether it is a
// regular expression. The caller presets both (and the edit mode) and reads them after IDOK.
#pragma once

#include "console/panes/dialogs/PatternDialog.h"

constexpr UINT IDD_SCRIPT_PATTERN = 14950;
constexpr int IDC_SCRIPT_PATTERN_LABEL = 1919;

class CScriptPatternDlg : public CPatternDialog
{
  public:
    explicit CScriptPatternDlg(HWND parent);

  protected:
    bool SaveData() override;
};
