/*
 * An entry that exists but is empty counts as missing, so the result always has text.
 */
#include "console/panes/dialogs/QuarantineName.h"

#include "platform/ui/Resources.h"

std::string QuarantineName()
{
    BOOL found = FALSE;
    std::string name = LoadString(IDS_QUARANTINE_NAME, &found);
    return found && !name.empty() ? name : std::string("Quarantine");
}
