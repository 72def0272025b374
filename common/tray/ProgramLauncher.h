// Starting the system's programs from the tray and the notification centre: always the
// full path of the program file and an argument vector (so a host name, quotes and all,
// stays one argument and cannot add switches). One launcher per process; tests put one
// that records the starts in its place.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

class IProgramLauncher
{
  public:
    virtual ~IProgramLauncher() = default;
    // Starts argv[0] (a full Windows path) with the arguments; desktop names the desktop
    // it is meant for (empty: the caller's). ERROR_SUCCESS or the error of the start.
    virtual DWORD Start(const std::vector<std::string>& argv, const std::string& desktop) = 0;
};

// The process's launcher (the real one unless a test set another).
IProgramLauncher& GetProgramLauncher();
// nullptr puts the real one back; gives the previous one.
IProgramLauncher* SetProgramLauncher(IProgramLauncher* launcher);

// The console for a host and a process: "<folder>\Quillorvane.exe"; with a host, then the
// host and "/p" with the pid in decimal (-1 for none). Without a host, no argument.
std::vector<std::string> ConsoleArguments(const std::string& appFolder, const std::string& host,
                                          LONG pid);
// The command line of an argument vector, as a person would type it (for messages).
std::string DisplayCommandLine(const std::vector<std::string>& argv);
