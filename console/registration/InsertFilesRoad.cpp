/*
 * Builds a callback that prompts with the files and inserts them only after OK.
 */
#include "console/registration/InsertFilesRoad.h"

#include "console/registration/PromptFilesDlg.h"
#include "console/registration/RegisterProgramFiles.h"

InsertFilesHandler InsertFilesRoad(CQuillorvaneDoc& doc)
{
    // The document is captured by reference, so it must outlive the returned handler.
    return [&doc](HWND owner, const std::vector<std::string>& entries, const std::string& ruleName,
                  const std::string& prompt)
    {
        CPromptFilesDlg dialog(entries, owner);
        dialog.m_strTextAbove = prompt;
        if (dialog.DoModal() != IDOK)
            return FALSE;
        InsertIntoRule(doc, DefaultRegistrationHost(), entries, ruleName, FALSE);
        return TRUE;
    };
}
