// The installation check every program runs at start: "ApplicationPath" of the product
// key must name the folder of the running program file.
#pragma once

#include "common/registry/ShowError.h"
#include "platform/base/Types.h"

#include <string>

// The owner value of the service: nothing is shown, the reason is logged at CRITICAL.
constexpr OwnerWindow OWNER_LOG_ONLY = -1;

// TRUE when "ApplicationPath" (trailing backslashes ignored, compared without regard to
// case) is the running program's folder. Otherwise FALSE: the reason is shown through
// ShowError (caption nullptr: "Quillorvane"), or logged when owner is OWNER_LOG_ONLY, and
// copied to *reason when given.
BOOL CheckApplicationPath(OwnerWindow owner, const char* caption, std::string* reason = nullptr);
