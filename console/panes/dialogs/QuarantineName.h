// The Quarantine rule's name as the console shows it (string 61455).
#pragma once

#include "platform/base/Types.h"

#include <string>

constexpr UINT IDS_QUARANTINE_NAME = 61455;

// The string table's text; "Quarantine" while the table has none.
std::string QuarantineName();
