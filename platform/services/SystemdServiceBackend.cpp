// Own-process services as systemd units: written into the unit folder, then started,
// stopped and queried over systemd's D-Bus API on the system bus.
#include "platform/base/Errors.h"
#include "platform/files/SafeFiles.h"
#include "platform/services/ServiceBackends.h"
#include "platform/services/SystemdUnit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{
// SYSTEMD is the bus name every call goes to. MANAGER is an interface of the object at
// SYSTEMD_PATH, while UNIT and SERVICE are interfaces of the object path that UnitPath returns for
// one unit.
constexpr const char* SYSTEMD = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER = "org.freedesktop.systemd1.Manager";
constexpr const char* UNIT = "org.freedesktop.systemd1.Unit";
constexpr const char* SERVICE = "org.freedesktop.systemd1.Service";

// sd-bus reports failure as a negative errno, so the sign is dropped before the mapping: -EIO
// becomes EIO. A positive errno is taken as it is.
DWORD BusError(int rc)
{
    return Win32ErrorFromErrno(rc < 0 ? -rc : rc);
}

struct CBusDeleter
{
    // Flushing first sends messages still queued on the connection before it closes.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using CBus = std::unique_ptr<sd_bus, CBusDeleter>;

struct CMessageDeleter
{
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using CMessage = std::unique_ptr<sd_bus_message, CMessageDeleter>;

// The system bus; nullptr with the error.
CBus OpenBus(DWORD& error)
{
    // Error is written on failure only, so callers set it to ERROR_SUCCESS beforehand and may go
    // on using it after a successful open.
    sd_bus* bus = nullptr;
    const int rc = sd_bus_open_system(&bus);
    if (rc < 0)
    {
        error = BusError(rc);
        return nullptr;
    }
    return CBus(bus);
}

// Calls a method of the manager without arguments beyond the two strings given (or none).
DWORD CallManager(sd_bus* bus, const char* method, const char* types, const char* a, const char* b)
{
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // With types given, sd-bus reads one variadic argument per type character, so "ss" needs both
    // a and b. Without types the two are ignored. The reply's content is dropped: success means
    // that the manager accepted the call, not that a job it queued has finished.
    const int rc = types ? sd_bus_call_method(bus, SYSTEMD, SYSTEMD_PATH, MANAGER, method, &err,
                                              &reply, types, a, b)
                         : sd_bus_call_method(bus, SYSTEMD, SYSTEMD_PATH, MANAGER, method, &err,
                                              &reply, nullptr);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return rc < 0 ? BusError(rc) : ERROR_SUCCESS;
}

// EnableUnitFiles / DisableUnitFiles with one unit file.
DWORD ChangeUnitFiles(sd_bus* bus, const char* method, const std::string& unit, bool enable)
{
    sd_bus_message* call = nullptr;
    int rc = sd_bus_message_new_method_call(bus, &call, SYSTEMD, SYSTEMD_PATH, MANAGER, method);
    // Takes the message over before rc is looked at, so each return below releases it, also when
    // appending fails part way.
    CMessage owned(call);
    if (rc >= 0)
        rc = sd_bus_message_append_strv(
            call, std::vector<char*>{const_cast<char*>(unit.c_str()), nullptr}.data());
    // EnableUnitFiles takes two flags, runtime and force: 0, 1 makes the links persistent and
    // replaces conflicting ones. DisableUnitFiles has the runtime flag alone, so its signature is
    // one "b".
    if (rc >= 0)
        rc = enable ? sd_bus_message_append(call, "bb", 0, 1) : sd_bus_message_append(call, "b", 0);
    if (rc < 0)
        return BusError(rc);
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    rc = sd_bus_call(bus, call, 0, &err, &reply);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return rc < 0 ? BusError(rc) : ERROR_SUCCESS;
}

// The object path of the unit (loaded when needed).
DWORD UnitPath(sd_bus* bus, const std::string& unit, std::string& path)
{
    // LoadUnit rather than GetUnit, which fails for a unit systemd does not have in memory, as a
    // stopped one may be.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int rc = sd_bus_call_method(bus, SYSTEMD, SYSTEMD_PATH, MANAGER, "LoadUnit", &err, &reply, "s",
                                unit.c_str());
    sd_bus_error_free(&err);
    CMessage owned(reply);
    // Points into the reply's own memory, so the reply must live until the path is copied below.
    const char* p = nullptr;
    if (rc >= 0)
        rc = sd_bus_message_read(reply, "o", &p);
    if (rc < 0 || !p)
        return BusError(rc < 0 ? rc : -EIO);
    path = p;
    return ERROR_SUCCESS;
}

std::string StringProperty(sd_bus* bus, const std::string& path, const char* iface,
                           const char* name)
{
    // A failed read gives an empty string, the same as an empty property. The value sd-bus hands
    // out is the caller's to free.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int rc =
        sd_bus_get_property_string(bus, SYSTEMD, path.c_str(), iface, name, &err, &value);
    sd_bus_error_free(&err);
    std::string out = rc >= 0 && value ? value : "";
    std::free(value);
    return out;
}

template <class T>
T TrivialProperty(sd_bus* bus, const std::string& path, const char* iface, const char* name,
                  char type)
{
    // The type character must fit T, since sd-bus writes a value of that D-Bus type straight into
    // it: 'i' with int, 'u' with uint32_t. After a failed read the value stays zero.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    T value{};
    sd_bus_get_property_trivial(bus, SYSTEMD, path.c_str(), iface, name, &err, type, &value);
    sd_bus_error_free(&err);
    return value;
}

// Holds no state of its own: each operation opens its own bus connection, and the run state comes
// from systemd on every query, not from the service's state record file.
class CSystemdServiceBackend final : public IServiceBackend
{
  public:
    DWORD Created(const CServiceRecord& record) override
    {
        // Dependencies without a readable record are left out, and so are drivers, which are not
        // run as units. The name stored in the record is used, so that it matches the one its unit
        // file was named after.
        std::vector<std::string> serviceDependencies;
        for (const auto& d : record.dependencies)
        {
            CServiceRecord dep;
            if (ReadServiceRecord(d, dep) == ERROR_SUCCESS && !IsDriverType(dep.type))
                serviceDependencies.push_back(dep.name);
        }
        const auto text = BuildSystemdUnit(record, serviceDependencies);
        if (!text)
            return ERROR_INVALID_PARAMETER;
        CFileRule rule;
        rule.owner = EOwnerRule::Caller;
        rule.mode = 0644;
        if (!ReplaceSafeFile(UnitFile(record), *text, rule))
            return Win32ErrorFromErrno(errno);
        // The reload must follow the write, because systemd does not know the new unit file until
        // it rereads its folders. Only an auto-start service is enabled; the others wait for
        // Start.
        DWORD error = ERROR_SUCCESS;
        CBus bus = OpenBus(error);
        if (bus)
            error = CallManager(bus.get(), "Reload", nullptr, nullptr, nullptr);
        if (error == ERROR_SUCCESS && record.start == SERVICE_AUTO_START)
            error =
                ChangeUnitFiles(bus.get(), "EnableUnitFiles", SystemdUnitName(record.name), true);
        // A failed reload or enable takes the file away again, so the failed creation leaves no
        // unit file behind.
        if (error != ERROR_SUCCESS)
            ::unlink(UnitFile(record).c_str());
        return error;
    }

    DWORD Deleted(const CServiceRecord& record) override
    {
        // The result depends on the unit file alone. Without a bus the file is still removed, and
        // failures of disabling or reloading are not reported. Disabling comes first, while the
        // unit file still exists; a file already gone counts as deleted.
        DWORD error = ERROR_SUCCESS;
        CBus bus = OpenBus(error);
        if (bus)
            ChangeUnitFiles(bus.get(), "DisableUnitFiles", SystemdUnitName(record.name), false);
        if (::unlink(UnitFile(record).c_str()) != 0 && errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        if (bus)
            CallManager(bus.get(), "Reload", nullptr, nullptr, nullptr);
        return ERROR_SUCCESS;
    }

    DWORD Start(const CServiceRecord& record, DWORD, const char* const*) override
    {
        // The start arguments are unnamed above because they are not passed on. Any state but
        // stopped, the pending ones included, is answered as already running.
        SERVICE_STATUS_PROCESS now;
        if (const DWORD rc = Query(record, now); rc != ERROR_SUCCESS)
            return rc;
        if (now.dwCurrentState != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        DWORD error = ERROR_SUCCESS;
        CBus bus = OpenBus(error);
        if (!bus)
            return error;
        // The "replace" mode lets this job displace a conflicting queued one. The call returns
        // once the job is queued, so callers follow the start through Query.
        return CallManager(bus.get(), "StartUnit", "ss", SystemdUnitName(record.name).c_str(),
                           "replace");
    }

    DWORD Control(const CServiceRecord& record, DWORD control,
                  SERVICE_STATUS_PROCESS& status) override
    {
        // The order decides the answer: a stopped service gives ERROR_SERVICE_NOT_ACTIVE even for
        // a control that is not supported, and an interrogation needs nothing beyond this query.
        if (const DWORD rc = Query(record, status); rc != ERROR_SUCCESS)
            return rc;
        if (status.dwCurrentState == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        if (control == SERVICE_CONTROL_INTERROGATE)
            return ERROR_SUCCESS;
        if (control != SERVICE_CONTROL_STOP)
            return ERROR_INVALID_SERVICE_CONTROL; // systemd delivers stop alone
        DWORD error = ERROR_SUCCESS;
        CBus bus = OpenBus(error);
        if (!bus)
            return error;
        error = CallManager(bus.get(), "StopUnit", "ss", SystemdUnitName(record.name).c_str(),
                            "replace");
        // Refreshes the status after the stop was queued. Query assigns status only at its end, so
        // if this one fails, the values from before the stop remain and the stop still counts as
        // delivered.
        if (error == ERROR_SUCCESS)
            Query(record, status);
        return error;
    }

    DWORD Query(const CServiceRecord& record, SERVICE_STATUS_PROCESS& status) override
    {
        DWORD error = ERROR_SUCCESS;
        CBus bus = OpenBus(error);
        if (!bus)
            return error;
        std::string path;
        if (const DWORD rc = UnitPath(bus.get(), SystemdUnitName(record.name), path);
            rc != ERROR_SUCCESS)
            return rc;
        const std::string active = StringProperty(bus.get(), path, UNIT, "ActiveState");
        CRunState s;
        // The other states, "inactive" and "failed" among them, fall through to stopped; the
        // Result property below tells a failure from an ordinary stop.
        if (active == "active" || active == "reloading")
            s.state = SERVICE_RUNNING;
        else if (active == "activating")
            s.state = SERVICE_START_PENDING;
        else if (active == "deactivating")
            s.state = SERVICE_STOP_PENDING;
        else
            s.state = SERVICE_STOPPED;
        if (s.state == SERVICE_STOPPED)
        {
            const int code = TrivialProperty<int>(bus.get(), path, SERVICE, "ExecMainCode", 'i');
            const int exit = TrivialProperty<int>(bus.get(), path, SERVICE, "ExecMainStatus", 'i');
            const std::string result = StringProperty(bus.get(), path, SERVICE, "Result");
            if (!result.empty() && result != "success")
            {
                // The same scheme as the watcher's record. ExecMainStatus holds an exit status or
                // a signal number, depending on ExecMainCode: a program that exits with 3 gives 3,
                // one killed by SIGKILL (9) gives 128 + 9 = 137.
                s.exitCode = ERROR_PROCESS_ABORTED;
                s.specificExitCode = static_cast<DWORD>(code == CLD_EXITED ? exit : 128 + exit);
            }
        }
        else
        {
            s.pid = TrivialProperty<uint32_t>(bus.get(), path, SERVICE, "MainPID", 'u');
            // StatusText is what the program last sent as its status. Text without a check point
            // and wait hint leaves both at zero.
            ParseSystemdStatusText(StringProperty(bus.get(), path, SERVICE, "StatusText"),
                                   s.checkPoint, s.waitHint);
            s.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        }
        status = StatusOfRunState(record, s);
        return ERROR_SUCCESS;
    }

  private:
    static std::string UnitFile(const CServiceRecord& record)
    {
        return SystemdUnitFolder() + "/" + SystemdUnitName(record.name);
    }
};
} // namespace

IServiceBackend& SystemdServiceBackend()
{
    // Built on the first call, which C++ makes thread-safe, and shared by all callers.
    static CSystemdServiceBackend backend;
    return backend;
}
