/*
 * Forwards to CheckApplicationPath with nullptr as the third argument.
 */
#include "console/shell/ConsoleHelpers.h"

#include "common/registry/InstallationCheck.h"

BOOL CheckInstallPath(OwnerWindow owner, const char* caption)
{
    return CheckApplicationPath(owner, caption, nullptr);
}
