// qvsc: the service control tool of a machine root, for administrators and scripts.
//   qvsc query NAME
//   qvsc qc NAME
//   qvsc start NAME [ARGUMENT...] [/w SECONDS]
//   qvsc stop NAME [/w SECONDS]
//   qvsc create NAME binPath= COMMANDLINE [type= own|kernel|interact] [start= auto|demand|disabled]
//               [DisplayName= TEXT] [depend= NAME/NAME...] [obj= ACCOUNT]
//   qvsc description NAME TEXT
//   qvsc delete NAME
// Exit code 0 on success; 1 with "qvsc: <operation> FAILED <code>: <text>" on stderr
// otherwise.
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const char* const USAGE =
    "QVSC <operation> NAME [parameters]\n"
    "\n"
    "  QVSC QUERY       NAME                        the service's state\n"
    "  QVSC QC          NAME                        the service's record\n"
    "  QVSC START       NAME [ARGUMENT...] [/w SECONDS]\n"
    "  QVSC STOP        NAME [/w SECONDS]\n"
    "  QVSC CREATE      NAME binPath= COMMANDLINE [type= own|kernel|interact]\n"
    "                   [start= auto|demand|disabled] [DisplayName= TEXT]\n"
    "                   [depend= NAME/NAME...] [obj= ACCOUNT]\n"
    "  QVSC DESCRIPTION NAME TEXT\n"
    "  QVSC DELETE      NAME\n"
    "\n"
    "  /w SECONDS  wait until the service runs (start) or has stopped (stop)\n"
    "  binPath=    the program's full Windows path in quotes, then its arguments\n";

// Carries a failure from any depth up to main, which prints both fields and turns them into exit
// code 1. That is why the helpers below return plain values and Run has no error path of its own.
struct SFailure
{
    DWORD code;
    std::string text;
};

// Throws, so code after a call to it is never reached. An empty text is replaced by the system's
// text for the code. Callers pass GetLastError() straight in as the argument, so that it is read
// before any other call can overwrite it.
[[noreturn]] void Fail(DWORD code, const std::string& text = {})
{
    throw SFailure{code, text.empty() ? GetErrorText(code) : text};
}

// Reports a mistake in the command line through the same path as a failed call. Run makes these
// checks before it opens the service manager, so a mistyped command changes nothing.
[[noreturn]] void Syntax(const std::string& why)
{
    Fail(ERROR_INVALID_PARAMETER, "Invalid syntax. " + why + "\nType \"QVSC /?\" for usage.");
}

// PrintStatus prints the number next to this name, so a state that falls to UNKNOWN can still be
// told from the output.
const char* StateName(DWORD state)
{
    switch (state)
    {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    default:
        return "UNKNOWN";
    }
}

// The interactive flag is a bit added to the base type, so it is masked off before the comparison
// and put back as a suffix: 0x110 is 0x10 with 0x100 and gives "WIN32_OWN_PROCESS (interactive)".
// The base is compared as a whole, so a value with two base bits set is UNKNOWN.
std::string TypeName(DWORD type)
{
    std::string out;
    const DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    if (base == SERVICE_KERNEL_DRIVER)
        out = "KERNEL_DRIVER";
    else if (base == SERVICE_FILE_SYSTEM_DRIVER)
        out = "FILE_SYSTEM_DRIVER";
    else if (base == SERVICE_WIN32_OWN_PROCESS)
        out = "WIN32_OWN_PROCESS";
    else if (base == SERVICE_WIN32_SHARE_PROCESS)
        out = "WIN32_SHARE_PROCESS";
    else
        out = "UNKNOWN";
    if (type & SERVICE_INTERACTIVE_PROCESS)
        out += " (interactive)";
    return out;
}

const char* StartName(DWORD start)
{
    switch (start)
    {
    case SERVICE_BOOT_START:
        return "BOOT_START";
    case SERVICE_SYSTEM_START:
        return "SYSTEM_START";
    case SERVICE_AUTO_START:
        return "AUTO_START";
    case SERVICE_DEMAND_START:
        return "DEMAND_START";
    case SERVICE_DISABLED:
        return "DISABLED";
    default:
        return "UNKNOWN";
    }
}

// The cast makes the argument match %lx whatever type DWORD is built on. The longest text of a
// 32-bit value, "0xffffffff", needs 11 bytes with its terminator, so the buffer has room to spare.
std::string Hex(DWORD v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(v));
    return text;
}

void PrintStatus(const std::string& name, const SERVICE_STATUS_PROCESS& st)
{
    std::string accepts;
    // Only the stop and shutdown bits are shown. The comma depends on what is already there, so a
    // service with both prints "STOPPABLE, ACCEPTS_SHUTDOWN" and one with neither prints no
    // brackets.
    if (st.dwControlsAccepted & SERVICE_ACCEPT_STOP)
        accepts += "STOPPABLE";
    if (st.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN)
        accepts += accepts.empty() ? "ACCEPTS_SHUTDOWN" : ", ACCEPTS_SHUTDOWN";
    std::cout << "SERVICE_NAME: " << name << "\n"
              << "        TYPE               : " << Hex(st.dwServiceType) << "  "
              << TypeName(st.dwServiceType) << "\n"
              << "        STATE              : " << st.dwCurrentState << "  "
              << StateName(st.dwCurrentState) << (accepts.empty() ? "" : "  (" + accepts + ")")
              << "\n"
              << "        WIN32_EXIT_CODE    : " << st.dwWin32ExitCode << "  ("
              << Hex(st.dwWin32ExitCode) << ")\n"
              << "        SERVICE_EXIT_CODE  : " << st.dwServiceSpecificExitCode << "  ("
              << Hex(st.dwServiceSpecificExitCode) << ")\n"
              << "        CHECKPOINT         : " << Hex(st.dwCheckPoint) << "\n"
              << "        WAIT_HINT          : " << Hex(st.dwWaitHint) << "\n"
              << "        PID                : " << st.dwProcessId << "\n";
}

// The handle must have been opened with SERVICE_QUERY_STATUS, as query, start and stop do. The
// structure is not initialised here: it is returned only after the call has filled it, since Fail
// leaves by throwing.
SERVICE_STATUS_PROCESS Query(const CServiceHandle& service)
{
    SERVICE_STATUS_PROCESS st;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                              sizeof st, &needed))
        Fail(GetLastError());
    return st;
}

// The null arguments select the local machine and its default database. The result needs no check
// by the caller, because a failure never returns; the same holds for Open.
CServiceHandle OpenManager(DWORD access)
{
    CServiceHandle scm = OpenSCManager(nullptr, nullptr, access);
    if (!scm)
        Fail(GetLastError());
    return scm;
}

CServiceHandle Open(const CServiceHandle& scm, const std::string& name, DWORD access)
{
    CServiceHandle service = OpenService(scm, name, access);
    if (!service)
        Fail(GetLastError());
    return service;
}

// "/w SECONDS" at the end of the arguments; -1 when absent.
int TakeWait(std::vector<std::string>& args)
{
    // Only the last two words are looked at, and they are removed so that what remains belongs to
    // the operation: "a b /w 30" returns 30 and leaves a and b. A /w further forward is left in
    // place, and start hands it to the service as an ordinary argument.
    if (args.size() >= 2 && EqualNoCase(args[args.size() - 2], "/w"))
    {
        char* end = nullptr;
        const long seconds = std::strtol(args.back().c_str(), &end, 10);
        // The number must reach to the end of the word, so "10s" is refused because parsing stops
        // at the "s".
        if (!end || *end || seconds < 0)
            Syntax("/w needs a number of seconds.");
        args.resize(args.size() - 2);
        return static_cast<int>(seconds);
    }
    return -1;
}

// Polls until the state is reached or the service stopped; the last status.
SERVICE_STATUS_PROCESS WaitFor(const CServiceHandle& service, DWORD state, int seconds)
{
    // The steady clock keeps the wait at its length when the system's time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        const SERVICE_STATUS_PROCESS st = Query(service);
        // A stopped service also ends the wait for RUNNING, since one that failed to start would
        // otherwise use up the whole time. The caller must therefore compare the returned state
        // with the one it wanted. The status is read before the time is tested, so a wait of 0
        // seconds still gives one reading.
        if (st.dwCurrentState == state || st.dwCurrentState == SERVICE_STOPPED ||
            std::chrono::steady_clock::now() >= end)
            return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Picks the operation and returns the exit code; failures leave as SFailure. The arguments are
// taken by value because they are cut down on the way: first the operation and name go, then
// TakeWait may remove its pair.
int Run(std::vector<std::string> args)
{
    if (args.empty() || args[0] == "/?" || args[0] == "-?" || args[0] == "help")
    {
        std::cout << USAGE;
        // The usage text is a success when asked for, but a call with no arguments counts as a
        // mistake for scripts.
        return args.empty() ? 1 : 0;
    }
    // Folding lets "QUERY" and "query" match the same branch. The service name is passed on as
    // typed.
    const std::string op = CaseFold(args[0]);
    if (args.size() < 2)
        Syntax("A service name is needed.");
    const std::string name = args[1];
    // From here args holds only the operation's own parameters. The size check above guarantees
    // that there are two elements to remove.
    args.erase(args.begin(), args.begin() + 2);

    if (op == "query")
    {
        // Each operation asks for just the rights it uses, so a query does not demand the rights
        // that a change would need.
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, SERVICE_QUERY_STATUS);
        PrintStatus(service.Name(), Query(service));
        return 0;
    }
    if (op == "qc")
    {
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, SERVICE_QUERY_CONFIG);
        CServiceConfig c;
        if (!QueryServiceConfig(service, c))
            Fail(GetLastError());
        std::string depends;
        // Joins the names with a separator only between them: A and B become "A / B", and no
        // dependencies leave the field blank.
        for (const auto& d : c.dependencies)
            depends += (depends.empty() ? "" : " / ") + d;
        std::cout << "SERVICE_NAME: " << service.Name() << "\n"
                  << "        TYPE               : " << Hex(c.serviceType) << "  "
                  << TypeName(c.serviceType) << "\n"
                  << "        START_TYPE         : " << c.startType << "  "
                  << StartName(c.startType) << "\n"
                  << "        ERROR_CONTROL      : " << c.errorControl << "\n"
                  << "        BINARY_PATH_NAME   : " << c.binaryPathName << "\n"
                  << "        DISPLAY_NAME       : " << c.displayName << "\n"
                  << "        DESCRIPTION        : " << c.description << "\n"
                  << "        DEPENDENCIES       : " << depends << "\n"
                  << "        SERVICE_START_NAME : " << c.serviceStartName << "\n"
                  << "        MANAGER            : "
                  << (GetServiceManager() == EServiceManager::Systemd ? "systemd" : "layer")
                  << "\n";
        return 0;
    }
    if (op == "start")
    {
        // The wait must be taken off before argv is built: otherwise the service would receive
        // "/w" and the seconds as arguments. The pointers in argv lead into the strings of args,
        // which must stay unchanged until StartService returns.
        const int wait = TakeWait(args);
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, SERVICE_START | SERVICE_QUERY_STATUS);
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        if (!StartService(service, static_cast<DWORD>(argv.size()), argv.data()))
            Fail(GetLastError());
        // Without /w this is a single reading straight after the request, so it may well show
        // START_PENDING.
        const SERVICE_STATUS_PROCESS st =
            wait >= 0 ? WaitFor(service, SERVICE_RUNNING, wait) : Query(service);
        PrintStatus(service.Name(), st);
        // The state decides the exit code only when a wait was asked for. With "/w 5", a service
        // still pending after five seconds gives 1; without /w, the accepted request alone gives
        // 0.
        return wait >= 0 && st.dwCurrentState != SERVICE_RUNNING ? 1 : 0;
    }
    if (op == "stop")
    {
        const int wait = TakeWait(args);
        // Whatever TakeWait did not remove is an error here, including a /w that is not followed
        // by exactly one last word.
        if (!args.empty())
            Syntax("STOP takes no parameters.");
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
        SERVICE_STATUS st;
        if (!ControlService(service, SERVICE_CONTROL_STOP, &st))
            Fail(GetLastError());
        // The printed status is read anew because SERVICE_STATUS has no process id, which
        // PrintStatus shows.
        const SERVICE_STATUS_PROCESS now =
            wait >= 0 ? WaitFor(service, SERVICE_STOPPED, wait) : Query(service);
        PrintStatus(service.Name(), now);
        return wait >= 0 && now.dwCurrentState != SERVICE_STOPPED ? 1 : 0;
    }
    if (op == "create")
    {
        // These defaults hold for every option left out: the display name is the service name, and
        // the service is an own-process one started on demand.
        std::string binPath, display = name, account;
        DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START;
        std::vector<std::string> depends;
        // Option and value are separate words, with the "=" as part of the option: "start= auto"
        // is two words. "start=auto" written as one would be taken for an option name and refused.
        // When an option is repeated the last value wins, except that depend= adds to the list.
        for (size_t i = 0; i < args.size(); i += 2)
        {
            if (i + 1 >= args.size())
                Syntax("\"" + args[i] + "\" needs a value.");
            const std::string key = CaseFold(args[i]);
            const std::string& value = args[i + 1];
            if (key == "binpath=")
                binPath = value;
            else if (key == "displayname=")
                display = value;
            else if (key == "obj=")
                account = value;
            else if (key == "type=")
            {
                const std::string t = CaseFold(value);
                // Syntax throws, so the 0u after the comma is never used; it only gives the last
                // branch of the conditional a type. The start= option below works the same way.
                type = t == "own"        ? SERVICE_WIN32_OWN_PROCESS
                       : t == "interact" ? SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS
                       : t == "kernel"   ? SERVICE_KERNEL_DRIVER
                                         : (Syntax("Unknown type \"" + value + "\"."), 0u);
            }
            else if (key == "start=")
            {
                const std::string s = CaseFold(value);
                start = s == "auto"       ? SERVICE_AUTO_START
                        : s == "demand"   ? SERVICE_DEMAND_START
                        : s == "disabled" ? SERVICE_DISABLED
                                          : (Syntax("Unknown start \"" + value + "\"."), 0u);
            }
            else if (key == "depend=")
            {
                size_t at = 0;
                // Empty parts are dropped, so "A//B/" gives A and B. The loop may run with at
                // equal to the size, after a trailing slash or for an empty value; substr allows
                // that position and returns an empty string, and the missing slash then ends the
                // loop.
                while (at <= value.size())
                {
                    const size_t slash = value.find('/', at);
                    const std::string d = value.substr(
                        at, slash == std::string::npos ? std::string::npos : slash - at);
                    if (!d.empty())
                        depends.push_back(d);
                    if (slash == std::string::npos)
                        break;
                    at = slash + 1;
                }
            }
            else
                Syntax("Unknown option \"" + args[i] + "\".");
        }
        // Can only be tested after the loop, because the options may come in any order.
        if (binPath.empty())
            Syntax("binPath= is needed.");
        CServiceHandle scm = OpenManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
        CServiceHandle service =
            CreateService(scm, name, display, SERVICE_ALL_ACCESS | DELETE | READ_CONTROL, type,
                          start, SERVICE_ERROR_NORMAL, binPath, nullptr, nullptr, depends,
                          account.empty() ? nullptr : account.c_str());
        if (!service)
            Fail(GetLastError());
        std::cout << "[QVSC] CreateService SUCCESS\n";
        return 0;
    }
    if (op == "description")
    {
        // The text has to arrive as one word, so a description with spaces must be quoted in the
        // shell.
        if (args.size() != 1)
            Syntax("DESCRIPTION takes one text.");
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, SERVICE_CHANGE_CONFIG);
        // The structure only points at the text in args, which outlives the call.
        SERVICE_DESCRIPTION d{args[0].c_str()};
        if (!ChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &d))
            Fail(GetLastError());
        std::cout << "[QVSC] ChangeServiceConfig2 SUCCESS\n";
        return 0;
    }
    if (op == "delete")
    {
        CServiceHandle scm = OpenManager(SC_MANAGER_CONNECT);
        CServiceHandle service = Open(scm, name, DELETE);
        if (!DeleteService(service))
            Fail(GetLastError());
        std::cout << "[QVSC] DeleteService SUCCESS\n";
        return 0;
    }
    // Needs no return value after it, as Syntax never comes back.
    Syntax("Unknown operation \"" + op + "\".");
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Copied before args is moved into Run, because the handler below still needs it. The error
    // line thus shows the operation as it was typed, not folded.
    const std::string op = args.empty() ? "" : args[0];
    try
    {
        return Run(std::move(args));
    }
    catch (const SFailure& f)
    {
        std::cerr << "qvsc: " << op << " FAILED " << f.code << ":\n" << f.text << "\n";
        return 1;
    }
}
