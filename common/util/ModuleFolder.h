// The folder of the running program file.
#pragma once

#include <string>
#include <string_view>

// A Windows path up to its last backslash, without trailing backslashes ("" without one).
std::string PathFolder(std::string_view path);

// The running program's Windows path up to its last backslash, without trailing
// backslashes; empty when the program's file has no Windows path.
std::string GetModuleFolder();

// Removes every trailing backslash.
void TrimTrailingBackslashes(std::string& path);
