// The file-name pattern of the script filter: a plain file name (the characters a file name
// cannot hold are refused) or a regular expression.
#pragma once

#include "console/panes/dialogs/PatternDialog.h"

#include <memory>

class QObject;

constexpr UINT IDD_FILENAME_PATTERN = 180;
constexpr int IDC_PATTERN_HELP = 1071;
constexpr int IDC_PATTERN_LABEL = 1908;

// The characters a file name cannot contain, in the order the refusal lists them.
constexpr const char* FILE_NAME_FORBIDDEN = "\\/:\"<>|";

class CFilenamePatternDlg : public CPatternDialog
{
  public:
    explicit CFilenamePatternDlg(HWND parent);
    ~CFilenamePatternDlg() override;

  protected:
    void OnInitDialog() override;
    bool SaveData() override;
    BOOL OnCommand(WORD id) override;

  private:
    std::unique_ptr<QObject> m_guard;
};
