/*
 * Puts a function in place of ShowError's display that hands owner, text and caption to MessageBox
 * and ignores the answer.
 */
#include "common/ui/StartupErrors.h"

#include "common/registry/ShowError.h"
#include "platform/ui/MessageBox.h"

void RouteStartupErrorsToMessageBoxes()
{
    SetShowErrorFunction(
        [](OwnerWindow owner, const std::string& text, const std::string& caption)
        { MessageBox(static_cast<HWND>(owner), text, caption, MB_OK | MB_ICONERROR); });
}
