// What the console's small entry dialogs share: the caller presets the public fields,
// runs the dialog and reads the fields after IDOK. The fields go into the controls when the
// dialog opens; on OK they are read back and checked, and the first failed check shows its
// message and keeps the dialog open.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <string>

// The caption of the entry dialogs' messages.
constexpr const char* ENTRY_MESSAGE_CAPTION = "Quillorvane";

class CEntryDialog : public CConsoleDialog
{
  public:
    using CConsoleDialog::CConsoleDialog;

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

    // The fields into the controls.
    virtual void LoadData() = 0;
    // The controls into the fields with the checks; false keeps the dialog open.
    virtual bool SaveData() = 0;

    std::string GetControlText(int id) const;
    void SetControlText(int id, const std::string& text);
    // Shows the message (the icon in type) and gives false, for a failed check.
    bool Refuse(const std::string& message, UINT type) const;
    // A value that goes into a record text may hold no TAB, VT, CR, LF or NUL: false after
    // "<what> cannot contain tabs or line breaks.".
    bool RefuseRecordBreaks(const std::string& value, const char* what) const;
};
