/*
 * Keeps what is known of a service in two places: its installed record as values of a registry
 * key, and its current run as one line of text in a state file. CurrentRunState joins the two: it
 * parses the line, checks that the recorded process still lives, and corrects the file when it
 * does not. A service marked for deletion keeps its record until it is found stopped.
 */
#include "platform/services/ServiceRecords.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/RunFolder.h"
#include "platform/process/LockedRecordFile.h"
#include "platform/process/ProcFs.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"

#include <fstream>
#include <sstream>

namespace
{
constexpr const char* SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services";

std::string RecordKeyPath(std::string_view name)
{
    return std::string(SERVICES_KEY) + "\\" + std::string(name);
}

// The name is case-folded, so Spooler and SPOOLER share one file. Without a services folder the
// result is empty, which callers must expect.
std::string ServicesFile(std::string_view name, const char* suffix)
{
    const std::string dir = GetRunFolder(ERunFolder::Services);
    return dir.empty() ? dir : dir + "/" + CaseFold(name) + suffix;
}
} // namespace

// Tests bits, so a type that combines a driver bit with others still counts as a driver.
bool IsDriverType(DWORD type)
{
    return (type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

// Finds the service by a name in any case and returns the stored spelling. out is reset before
// Type is checked, so a failure may leave it changed.
LONG ReadServiceRecord(std::string_view name, CServiceRecord& out)
{
    CRegKey services;
    // A missing Services key means that nothing is installed, so it gives the same error as a
    // missing service.
    if (LONG rc = services.Open(HKEY_LOCAL_MACHINE, SERVICES_KEY, KEY_READ); rc != ERROR_SUCCESS)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : rc;
    CRegKey key;
    if (LONG rc = key.Open(services, name, KEY_READ); rc != ERROR_SUCCESS)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : rc;
    out = CServiceRecord{};
    out.name = std::string(name);
    std::vector<std::string> names;
    // The key was opened with the caller's spelling; the list of subkeys gives the one it was
    // created with.
    services.EnumSubKeys(names);
    for (const auto& n : names)
        if (EqualNoCase(n, name))
            out.name = n;
    if (key.QueryDWORDValue("Type", out.type) != ERROR_SUCCESS)
        return ERROR_SERVICE_DOES_NOT_EXIST; // a key without a record is not a service
    // Only Type is required. The results of these reads are not looked at, so a record without
    // them is still a service.
    key.QueryDWORDValue("Start", out.start);
    key.QueryDWORDValue("ErrorControl", out.errorControl);
    key.QueryStringValue("ImagePath", out.imagePath);
    key.QueryStringValue("DisplayName", out.displayName);
    key.QueryStringValue("Description", out.description);
    key.QueryMultiStringValue("DependOnService", out.dependencies);
    key.QueryStringValue("ObjectName", out.account);
    DWORD flag = 0;
    out.markedForDelete = key.QueryDWORDValue("DeleteFlag", flag) == ERROR_SUCCESS && flag != 0;
    return ERROR_SUCCESS;
}

LONG WriteNewServiceRecord(const CServiceRecord& r)
{
    CRegKey key;
    DWORD disposition = 0;
    if (LONG rc = key.Create(HKEY_LOCAL_MACHINE, RecordKeyPath(r.name), KEY_READ | KEY_WRITE,
                             &disposition);
        rc != ERROR_SUCCESS)
        return rc;
    DWORD type = 0;
    // An existing key without Type, such as one that holds only parameters, is taken over. A
    // service marked for deletion still has its Type, so its name stays in use until it is
    // removed.
    if (disposition == REG_OPENED_EXISTING_KEY &&
        key.QueryDWORDValue("Type", type) == ERROR_SUCCESS)
        return ERROR_SERVICE_EXISTS; // another program created it first
    key.SetDWORDValue("Type", r.type);
    key.SetDWORDValue("Start", r.start);
    key.SetDWORDValue("ErrorControl", r.errorControl);
    // REG_EXPAND_SZ marks a string that may contain environment variable references.
    key.SetStringValue("ImagePath", r.imagePath, REG_EXPAND_SZ);
    if (!r.displayName.empty())
        key.SetStringValue("DisplayName", r.displayName);
    if (!r.dependencies.empty())
        key.SetMultiStringValue("DependOnService", r.dependencies);
    if (!r.account.empty())
        key.SetStringValue("ObjectName", r.account);
    return ERROR_SUCCESS;
}

LONG WriteServiceDescription(std::string_view name, std::string_view description)
{
    CRegKey key;
    if (LONG rc = key.Open(HKEY_LOCAL_MACHINE, RecordKeyPath(name), KEY_READ | KEY_WRITE);
        rc != ERROR_SUCCESS)
        return rc;
    if (description.empty())
    {
        // An empty description removes the value, and one that was already absent counts as
        // success.
        const LONG rc = key.DeleteValue("Description");
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    return key.SetStringValue("Description", description);
}

LONG MarkServiceForDelete(std::string_view name)
{
    CRegKey key;
    if (LONG rc = key.Open(HKEY_LOCAL_MACHINE, RecordKeyPath(name), KEY_READ | KEY_WRITE);
        rc != ERROR_SUCCESS)
        return rc;
    // Only sets the flag. The key goes when ReportToLayer or CurrentRunState next finds the
    // service stopped.
    return key.SetDWORDValue("DeleteFlag", 1);
}

LONG RemoveServiceRecord(std::string_view name)
{
    CRegKey services;
    if (LONG rc = services.Open(HKEY_LOCAL_MACHINE, SERVICES_KEY, KEY_READ | KEY_WRITE);
        rc != ERROR_SUCCESS)
        return rc;
    // A record may carry subkeys of its own (parameters): those go first.
    CRegKey key;
    if (key.Open(services, name, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    {
        // The names are collected before the first deletion, so the list does not change while it
        // is walked.
        std::vector<std::string> children;
        key.EnumSubKeys(children);
        for (const auto& c : children)
            key.DeleteSubKey(c);
        key.Close();
    }
    return services.DeleteSubKey(name);
}

std::string ServiceStatePath(std::string_view name)
{
    return ServicesFile(name, ".state");
}

std::string ServiceControlSocketPath(std::string_view name)
{
    return ServicesFile(name, ".ctl");
}

std::string ServiceOutputPath(std::string_view name)
{
    return ServicesFile(name, ".output");
}

const std::string& CurrentBootId()
{
    // Read once per process, on the first call; the id stays the same until the machine restarts.
    static const std::string id = []
    {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text;
    }();
    return id;
}

// Reads the fields in the order FormatRunState writes them, so the two must change together. A
// running service may read 4 0 0 0 0 812 5530 1 and the boot id: state 4, pid 812, start ticks
// 5530, accepted controls 1. Empty or incomplete text gives the defaults.
CRunState ParseRunState(const std::string& text)
{
    CRunState s;
    std::istringstream in(text);
    std::string boot;
    if (!(in >> s.state >> s.exitCode >> s.specificExitCode >> s.checkPoint >> s.waitHint >>
          s.pid >> s.startTicks >> s.controlsAccepted >> boot) ||
        boot != CurrentBootId())
        return CRunState{}; // nothing of an earlier boot runs now
    return s;
}

// Leaves pid and startTicks alone, since a reported status does not carry them; the caller sets
// those.
void TakeReportedStatus(CRunState& s, const SERVICE_STATUS& status)
{
    s.state = status.dwCurrentState;
    s.exitCode = status.dwWin32ExitCode;
    s.specificExitCode = status.dwServiceSpecificExitCode;
    s.checkPoint = status.dwCheckPoint;
    s.waitHint = status.dwWaitHint;
    s.controlsAccepted = status.dwControlsAccepted;
}

std::string FormatRunState(const CRunState& s)
{
    // A stop without error needs no text, as empty text is read back as the defaults. A stop with
    // exit code 5 is written, so that the failure can still be seen later.
    if (s.state == SERVICE_STOPPED && s.exitCode == 0 && s.specificExitCode == 0)
        return {};
    std::ostringstream out;
    out << s.state << ' ' << s.exitCode << ' ' << s.specificExitCode << ' ' << s.checkPoint << ' '
        << s.waitHint << ' ' << s.pid << ' ' << s.startTicks << ' ' << s.controlsAccepted << ' '
        << CurrentBootId() << '\n';
    return out.str();
}

bool ServiceProgramAlive(const CRunState& s)
{
    if (s.pid == 0)
        return false;
    // An ended program not yet reaped counts: its watcher records its end before reaping.
    const auto st = ReadProcStat(s.pid);
    // The start ticks must match too: if pid 812 now belongs to a newer process, its ticks differ
    // and the service counts as ended.
    return st && st->startTicks == s.startTicks;
}

// May write the file and remove the registry record, so it is more than a query. The file must be
// that of the same service as the record.
CRunState CurrentRunState(const CServiceRecord& record, CLockedRecordFile& file)
{
    CRunState s = ParseRunState(file.Text());
    // Drivers have no process to look for, and with pid 0 none is recorded yet, so neither is
    // judged dead.
    if (!IsDriverType(record.type) && s.state != SERVICE_STOPPED && s.pid != 0 &&
        !ServiceProgramAlive(s))
    {
        // Its watcher would have told how it ended; it ended too.
        const bool asked = s.state == SERVICE_STOP_PENDING;
        // The old state is examined before this reset. A program that vanished in
        // SERVICE_STOP_PENDING counts as stopped normally; one that vanished while running gets
        // ERROR_PROCESS_ABORTED.
        s = CRunState{};
        if (!asked)
            s.exitCode = ERROR_PROCESS_ABORTED;
        file.Write(FormatRunState(s));
    }
    // Also reached when the lines above have just found the program dead, so a marked service is
    // removed in the same call.
    if (s.state == SERVICE_STOPPED && record.markedForDelete)
    {
        RemoveServiceRecord(record.name);
        // Empties the state too, so that no exit code outlives the removed service.
        file.Write({});
    }
    return s;
}
