// The pattern dialog of the script-filter form: one file name pattern and whether it is a
// regular expression. The caller presets both (and the edit mode) and reads them after IDOK.
#pragma once

#include "console/panes/dialogs/EntryDialog.h"

#include <string>

constexpr UINT IDD_SCRIPT_PATTERN = 14950;
constexpr int IDC_PATTERN_TEXT = 1080;
constexpr int IDC_PATTERN_REGEX = 1119;
constexpr int IDC_PATTERN_LABEL = 1919;

class CScriptPatternDlg : public CEntryDialog
{
  public:
    explicit CScriptPatternDlg(HWND parent);

    std::string m_strPattern;
    BOOL m_bRegExp = FALSE;
    BOOL m_bEditMode = FALSE;

  protected:
    void OnInitDialog() override;
    void LoadData() override;
    bool SaveData() override;
};
