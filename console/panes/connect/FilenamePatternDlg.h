// The file-name pattern of the script filter: a plain file name (the characters a file name
// cannot hold are refused) or a regular expression.
#pragma once

#include "console/panes/dialogs/EntryDialog.h"

#include <memory>
#include <string>

class QObject;

constexpr UINT IDD_FILENAME_PATTERN = 180;
constexpr int IDC_PATTERN_TEXT = 1080;
constexpr int IDC_PATTERN_REGEXP = 1119;
constexpr int IDC_PATTERN_HELP = 1071;
constexpr int IDC_PATTERN_LABEL = 1908;

// The characters a file name cannot contain, in the order the refusal lists them.
constexpr const char* FILE_NAME_FORBIDDEN = "\\/:\"<>|";

class CFilenamePatternDlg : public CEntryDialog
{
  public:
    explicit CFilenamePatternDlg(HWND parent);
    ~CFilenamePatternDlg() override;

    std::string m_strPattern;
    BOOL m_bRegExp = FALSE;
    // Editing a pattern that exists (the title says so).
    BOOL m_bEditMode = FALSE;

  protected:
    void LoadData() override;
    bool SaveData() override;
    BOOL OnCommand(WORD id) override;

  private:
    std::unique_ptr<QObject> m_guard;
};
