// Two small tests: system processes and executable file extensions.
#pragma once

#include "platform/base/Types.h"

#include <string_view>

class CProcess;

// The idle and system processes' ids: 0, 4 and 8.
BOOL IsSystemPid(DWORD pid);
// FALSE for no record or one without a pid, else IsSystemPid of its pid.
BOOL IsSystemProcess(const CProcess* process);
// ".exe", ".pif" or ".scr" (with the dot), without regard to case.
BOOL IsExecutableExtension(std::string_view extension);
