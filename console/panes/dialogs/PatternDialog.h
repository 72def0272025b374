// What the file-name pattern dialogs share: one pattern and whether it is a regular
// expression, preset by the caller (with the edit mode, which picks the title) and read
// after IDOK; the template's label, edit and check box above a row of buttons.
#pragma once

#include "console/panes/dialogs/EntryDialog.h"
#include "platform/ui/Dialog.h"

#include <initializer_list>
#include <string>

constexpr int IDC_PATTERN_TEXT = 1080;
constexpr int IDC_PATTERN_REGEXP = 1119;

struct CPatternButton
{
    int id;
    EControlKind kind;
    const char* text;
};

// A dialog of width 380: the label and the edit at the top, the check box 40 pixels above
// the row of buttons (80 by 28) that ends at the right margin.
CDialogTemplate PatternTemplate(const char* caption, int labelId, int height, int boxWidth,
                                int rowY, std::initializer_list<CPatternButton> buttons);

class CPatternDialog : public CEntryDialog
{
  public:
    struct CTitles
    {
        const char* create;
        const char* edit;
    };

    CPatternDialog(UINT templateId, void (*registerTemplate)(), HWND parent, CTitles titles);

    std::string m_strPattern;
    BOOL m_bRegExp = FALSE;
    // Editing a pattern that exists (the title says so).
    BOOL m_bEditMode = FALSE;

  protected:
    void OnInitDialog() override;
    void LoadData() override;

    // The check box as it stands.
    BOOL IsRegExpChecked() const;

  private:
    CTitles m_titles;
};
