// The process environment as a Windows program reads it: names without regard to case,
// folders as Windows paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// GetEnvironmentVariable. "PATH" is the Linux search path with each folder as its Windows
// path, joined by ';' (folders on no drive are left out). "ComSpec" is the command
// interpreter, /bin/sh, and "SystemRoot" and "windir" the Windows folder, unless the
// environment sets them. Any other name gives the environment's value as it is.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// ExpandEnvironmentStrings: every "%name%" of a defined variable replaced by its value;
// undefined ones stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);
