// What every way of starting a program shares: full Windows paths, the Win32 error of a
// failed exec, argument vectors for exec.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "C:\..." or "C:/...": a program is started from a full path, never found by a search.
bool IsFullWindowsPath(std::string_view path);
// The Linux file of a program's full Windows path (no search); nullopt with
// ERROR_BAD_PATHNAME for any other name, ERROR_PATH_NOT_FOUND for a path on no drive.
std::optional<std::string> LinuxProgramPath(std::string_view program);
// The Win32 error of a failed exec or spawn: ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
// ERROR_ACCESS_DENIED, else the errno's own.
DWORD ExecErrorFromErrno(int err);
// Pointers into the strings, ended by nullptr, as exec takes them.
std::vector<char*> ExecStrings(std::vector<std::string>& items);

// The program of a Windows command line (applicationName, or else the line's first
// token: a full path), its Linux file and the arguments the program gets (the first one
// made a Linux path). FALSE with ERROR_BAD_PATHNAME (no full path) or ERROR_PATH_NOT_FOUND.
BOOL ResolveProgram(std::string_view applicationName, std::string_view commandLine,
                    std::string& linuxProgram, std::vector<std::string>& argv);
