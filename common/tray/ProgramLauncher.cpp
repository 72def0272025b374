/*
 * Starts programs from an argument vector and builds the console's vector and its printable form.
 * Callers reach the launcher through GetProgramLauncher, which looks at g_launcher on each call,
 * so a replacement takes effect at the next call.
 */
#include "common/tray/ProgramLauncher.h"

#include "platform/base/Errors.h"
#include "platform/process/CommandLine.h"
#include "platform/process/CreateProcess.h"

#include <atomic>

namespace
{
class CProcessLauncher : public IProgramLauncher
{
  public:
    DWORD Start(const std::vector<std::string>& argv, const std::string&) override
    {
        if (argv.empty())
            return ERROR_INVALID_PARAMETER;
        CProcessHandle process;
        // The started program runs on its own; its end is reaped by the layer.
        if (!CreateProcess(argv[0], BuildCommandLine(argv), CStartupInfo{}, process))
            return GetLastError();
        return ERROR_SUCCESS;
    }
};

// Not owned: whoever sets a launcher keeps it alive until another one, or nullptr, takes its
// place.
std::atomic<IProgramLauncher*> g_launcher{nullptr};
} // namespace

IProgramLauncher& GetProgramLauncher()
{
    static CProcessLauncher real;
    IProgramLauncher* set = g_launcher.load();
    return set ? *set : real;
}

IProgramLauncher* SetProgramLauncher(IProgramLauncher* launcher)
{
    return g_launcher.exchange(launcher);
}

std::vector<std::string> ConsoleArguments(const std::string& appFolder, const std::string& host,
                                          LONG pid)
{
    std::vector<std::string> argv{appFolder + "\\Quillorvane.exe"};
    // Host "srv1" with pid -1 gives the program path, "srv1", "/p", "-1"; with an empty host the
    // pid is dropped too.
    if (!host.empty())
        argv.insert(argv.end(), {host, "/p", std::to_string(pid)});
    return argv;
}

std::string DisplayCommandLine(const std::vector<std::string>& argv)
{
    return BuildCommandLine(argv);
}
