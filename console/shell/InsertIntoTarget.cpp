#include "console/shell/InsertIntoTarget.h"

#include "common/log/Log.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/MessageBox.h"

#include <memory>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
} // namespace

BOOL SuspendResumeProcesses(CQuillorvaneDoc& doc, HWND owner,
                            const std::vector<std::string>& entries, BOOL suspend)
{
    const char* verb = suspend ? "suspend" : "resume";
    std::vector<std::unique_ptr<CProcess>> processes;
    for (const std::string& entry : entries)
    {
        auto process = std::make_unique<CProcess>(INVALID_PID, "");
        if (process->FromString(entry) && process->GetPid() != INVALID_PID)
            processes.push_back(std::move(process));
    }
    if (processes.empty())
    {
        MessageBox(owner, std::string("No processes to ") + verb + ".", CAPTION,
                   MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    std::string question =
        std::string("Are you sure you want to ") + verb + " the following processes?\n";
    for (const auto& process : processes)
        question += "\n" + process->GetFullPath();
    if (MessageBox(owner, question, suspend ? "Suspend processes" : "Resume processes",
                   MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return FALSE;
    for (const auto& process : processes)
    {
        // The host's answers are not examined: the lists show what happened.
        if (suspend)
            doc.MonitorSuspend(*process);
        else if (!doc.IsCurrentProcess(process->GetPid()))
            doc.MonitorResume(*process);
    }
    return TRUE;
}

BOOL InsertIntoTarget(CQuillorvaneDoc& doc, HWND owner, const std::vector<std::string>& entries,
                      UINT kind, void* object, BOOL prompt, BOOL applyPrompt)
{
    (void)object, (void)prompt, (void)applyPrompt;
    if (entries.empty())
        return TRUE;
    switch (kind)
    {
    case VIEW_CURRENT:
    case VIEW_SUSPENDED:
        return SuspendResumeProcesses(doc, owner, entries, kind == VIEW_SUSPENDED);
    default:
        LogWarning(nullptr, 0, "InsertIntoTarget: target kind %u is not served.", kind);
        return FALSE;
    }
}
