/*
 * Checks and translates paths, then starts programs through one replaceable starter. Opening a
 * document resolves it to an existing Linux path and goes through the same program start with the
 * desktop opener in front. The starter in place is a process-wide atomic pointer that owns
 * nothing; the recording starter swaps itself in on construction and restores the former one on
 * destruction.
 */
#include "platform/shell/ShellLaunch.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CommandLine.h"
#include "platform/process/CreateProcess.h"

#include <atomic>
#include <cctype>
#include <sys/stat.h>

namespace
{
// Needs the separator after the colon: "C:\a" passes, while "C:" and the drive-relative "C:a" do
// not.
bool IsWindowsDrivePath(const std::string& p)
{
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p[2] == '\\' || p[2] == '/');
}

class CProcessStarter : public IProgramStarter
{
  public:
    // The vector is not empty here: ShellStartProgram has refused that case.
    DWORD Start(const std::vector<std::string>& argv) override
    {
        std::vector<std::string> args = argv;
        // The layer's CreateProcess names programs by their Windows paths.
        if (!IsWindowsDrivePath(args[0]))
        {
            const auto windowsPath = LinuxPathToWindows(args[0]);
            if (!windowsPath)
                return ERROR_PATH_NOT_FOUND;
            args[0] = *windowsPath;
        }
        CStartupInfo startup;
        startup.inheritHandles = false;
        CProcessHandle process;
        // The started program runs on its own; the layer reaps it when it ends.
        if (!CreateProcess(args[0], BuildCommandLine(args), startup, process))
            return GetLastError();
        return ERROR_SUCCESS;
    }
};

std::atomic<IProgramStarter*> g_starter{nullptr};

IProgramStarter& Starter()
{
    static CProcessStarter real;
    // Null stands for the real starter, so nothing has to be registered at startup.
    IProgramStarter* set = g_starter.load();
    return set ? *set : real;
}
} // namespace

std::string GetDesktopOpener()
{
    return GetMachineSetting("DesktopOpener", "/usr/bin/xdg-open");
}

std::string GetDesktopMailer()
{
    return GetMachineSetting("DesktopMailer", "/usr/bin/xdg-email");
}

// Does not take ownership: a starter has to live for as long as it is in place.
IProgramStarter* SetProgramStarter(IProgramStarter* starter)
{
    return g_starter.exchange(starter);
}

bool IsFullProgramPath(const std::string& path)
{
    return IsWindowsDrivePath(path) || (!path.empty() && path[0] == '/');
}

BOOL ShellStartProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsFullProgramPath(argv[0]))
    {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    const DWORD error = Starter().Start(argv);
    // Set on success too, so the last error is then ERROR_SUCCESS.
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL ShellOpenDocument(const std::string& path)
{
    // A drive path is translated, an absolute Linux path is used as it is, and a relative one ends
    // as ERROR_BAD_PATHNAME.
    const auto linuxPath = IsWindowsDrivePath(path)  ? WindowsPathToLinux(path)
                           : IsFullProgramPath(path) ? std::optional<std::string>(path)
                                                     : std::nullopt;
    if (!linuxPath)
    {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    struct stat st
    {
    };
    // Follows links and accepts a folder as well as a file; a failure of stat is reported as a
    // missing file, whatever its cause.
    if (stat(linuxPath->c_str(), &st) != 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // An absolute path cannot be read as one of the opener's options.
    return ShellStartProgram({GetDesktopOpener(), *linuxPath});
}

CRecordingProgramStarter::CRecordingProgramStarter() : m_previous(SetProgramStarter(this)) {}

// Recorders that overlap must end in reverse order, or the pointer put back may be to one already
// gone.
CRecordingProgramStarter::~CRecordingProgramStarter()
{
    SetProgramStarter(m_previous);
}

DWORD CRecordingProgramStarter::Start(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded whatever the answer will be, so a start that is made to fail is listed as well.
    m_starts.push_back(argv);
    return m_error;
}

void CRecordingProgramStarter::SetError(DWORD error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_error = error;
}

std::vector<std::vector<std::string>> CRecordingProgramStarter::Starts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_starts;
}

void CRecordingProgramStarter::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_starts.clear();
}
