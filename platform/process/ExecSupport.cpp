/*
 * Turns Windows program names and command lines into what exec takes, and exec failures into Win32
 * codes. ResolveProgram ties the helpers together: it splits the line, picks the program and maps
 * it to a Linux file.
 */
#include "platform/process/ExecSupport.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CommandLine.h"

#include <cctype>
#include <cerrno>

bool IsFullWindowsPath(std::string_view p)
{
    // The length is tested first because three characters are read; "C:" and "C:tool" are both
    // refused.
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p[2] == '\\' || p[2] == '/');
}

DWORD ExecErrorFromErrno(int err)
{
    switch (err)
    {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return Win32ErrorFromErrno(err);
    }
}

// The pointers stay valid only while the strings are neither changed nor destroyed.
std::vector<char*> ExecStrings(std::vector<std::string>& items)
{
    std::vector<char*> out;
    for (auto& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::optional<std::string> LinuxProgramPath(std::string_view program)
{
    if (!IsFullWindowsPath(program))
    {
        SetLastError(ERROR_BAD_PATHNAME);
        return std::nullopt;
    }
    auto linuxPath = WindowsPathToLinux(program);
    if (!linuxPath)
        SetLastError(ERROR_PATH_NOT_FOUND);
    return linuxPath;
}

BOOL ResolveProgram(std::string_view applicationName, std::string_view commandLine,
                    std::string& linuxProgram, std::vector<std::string>& argv)
{
    argv = CommandLineToArgv(commandLine);
    // With both inputs empty the name stays empty and fails as ERROR_BAD_PATHNAME.
    const std::string program(applicationName.empty() && !argv.empty() ? std::string_view(argv[0])
                                                                       : applicationName);
    const auto linuxPath = LinuxProgramPath(program);
    if (!linuxPath)
        return FALSE;
    linuxProgram = *linuxPath;
    if (argv.empty())
        argv.push_back(program);
    // A first token that is no full path stays as typed: "tool -x" with a separate applicationName
    // keeps "tool".
    if (IsFullWindowsPath(argv[0]))
        if (const auto first = WindowsPathToLinux(argv[0]))
            argv[0] = *first;
    return TRUE;
}
