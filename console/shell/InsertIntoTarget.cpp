#include "console/shell/InsertIntoTarget.h"

#include "common/log/Log.h"
#include "console/panes/process/ProcessActions.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"

BOOL InsertIntoTarget(CQuillorvaneDoc& doc, HWND owner, const std::vector<std::string>& entries,
                      UINT kind, void* object, BOOL prompt, BOOL applyPrompt)
{
    (void)owner, (void)object, (void)prompt, (void)applyPrompt;
    if (entries.empty())
        return TRUE;
    switch (kind)
    {
    case VIEW_CURRENT:
    case VIEW_SUSPENDED:
        return SuspendResumeProcesses(doc, entries, kind == VIEW_SUSPENDED);
    default:
        LogWarning(nullptr, 0, "InsertIntoTarget: target kind %u is not served.", kind);
        return FALSE;
    }
}
