// Small helpers of the console's start and end.
#pragma once

#include "common/registry/ShowError.h"
#include "platform/base/Types.h"

// TRUE when "ApplicationPath" names the console's own folder; otherwise the reason has
// been shown (owned by owner, with the caption; nullptr: "Quillorvane").
BOOL CheckInstallPath(OwnerWindow owner, const char* caption);
