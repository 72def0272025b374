/*
 * Asks once for the whole set of entries, then updates them one by one; a failing entry is
 * collected and does not stop the rest.
 */
#include "console/panes/process/ChecksumUpdate.h"

#include "common/model/ProcessImage.h"
#include "console/registration/PromptFilesDlg.h"
#include "console/registration/RegisterProgramFiles.h"
#include "console/shell/QuillorvaneDoc.h"

BOOL UpdateChecksums(CQuillorvaneDoc& doc, IRegistrationHost& host,
                     const std::vector<std::string>& entries)
{
    if (entries.empty())
        return FALSE;
    std::string question(CHECKSUM_QUESTION_FORMAT);
    // The replace relies on the format holding a %s; without one, find gives npos and replace
    // throws.
    question.replace(question.find("%s"), 2, FileCountText(entries.size()));
    CPromptFilesDlg prompt(entries, host.GetOwnerWindow());
    prompt.m_strTextAbove = question;
    if (prompt.DoModal() != IDOK)
        return FALSE;
    std::vector<std::string> failures;
    for (const std::string& entry : entries)
    {
        // A process record text begins with its program-file part, which reads the same.
        const bool record = entry.find('\t') != std::string::npos;
        CProcessImage file(record ? "" : entry.c_str());
        // A record that cannot be parsed goes to the failures without the document being asked,
        // and its rules are not applied.
        if ((record && !file.FromString(entry)) || !doc.UpdateChecksum(file))
        {
            failures.push_back(entry);
            continue;
        }
        doc.ApplyExecRules(file.GetFullPath());
    }
    ShowResultList(host, failures, CHECKSUM_FAILED_ABOVE, CHECKSUM_FAILED_BELOW);
    return TRUE;
}
