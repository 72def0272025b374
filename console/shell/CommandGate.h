// The first step of every command handler's OnCommand: a command runs only when the handler
// serves it and it is enabled now.
#pragma once

#include "platform/base/Types.h"

// FALSE when the handler does not serve id; TRUE, with nothing run, when the command is
// disabled now; otherwise what run answers for id.
template <class Handler>
BOOL RunEnabledCommand(Handler& handler, UINT id, BOOL (Handler::*run)(UINT))
{
    BOOL enabled = FALSE;
    if (!handler.OnUpdateCommand(id, &enabled))
        return FALSE;
    if (!enabled)
        return TRUE;
    return (handler.*run)(id);
}
