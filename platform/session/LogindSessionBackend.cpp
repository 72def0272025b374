/*
 * Tells which desktop of seat0 has the input and who is logged on there, and turns logind's
 * signals into logoff and shutdown notices. Read asks logind afresh on each call and remembers the
 * user's graphical session, against which OnSessionRemoved later checks a removed session. One
 * epoll descriptor covers the login monitor and the system bus; when it becomes readable, Drain
 * empties both, which runs the signal handlers, and returns the notices they queued. A delay lock
 * holds up a shutdown until NoticesHandled is called, so the caller must act on the drained
 * notices first and call that afterwards.
 */
#include "platform/session/LogindSessionBackend.h"

#include "platform/base/Strings.h"
#include "platform/process/ProcFs.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* LOGIND_SESSION = "org.freedesktop.login1.Session";
constexpr const char* SEAT = "seat0";

// A string that sd-login hands over, freed with free().
std::string Take(char* text)
{
    // A null pointer gives an empty string, and free() accepts null as well.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Wraps the sd_session_get_* calls that hand out a string. A failed call gives an empty string, so
// callers cannot tell "not set" from "not known".
std::string SessionString(int (*get)(const char*, char**), const std::string& session)
{
    char* value = nullptr;
    return get(session.c_str(), &value) >= 0 ? Take(value) : std::string();
}

// The value of a variable in a process's environment.
std::string EnvironmentOf(pid_t pid, const std::string& name)
{
    // The entries are separated by null bytes, hence the binary read and the search for '\0'
    // below. A process that is gone or may not be read yields no text and so an empty result.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string prefix = name + "=";
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = text.find('\0', at);
        const std::string entry = text.substr(at, end == std::string::npos ? end : end - at);
        // The prefix includes the "=", so looking for XAUTHORITY does not match an entry such as
        // XAUTHORITY_OLD=x.
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

// Where the user's X authority is: the session leader's XAUTHORITY, else ~/.Xauthority.
std::string XAuthorityOf(pid_t leader, const CShellUser& user)
{
    // SessionProperty gives 0 for an unknown leader, which leads straight to the home folder.
    if (leader > 0)
    {
        const std::string own = EnvironmentOf(leader, "XAUTHORITY");
        if (!own.empty())
            return own;
    }
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(user.uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    {
        const std::string file = std::string(found->pw_dir) + "/.Xauthority";
        struct stat st
        {
        };
        // The fallback counts only when it is an ordinary file that belongs to the user; otherwise
        // the result is empty.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user.uid)
            return file;
    }
    return {};
}

std::optional<CShellUser> UserOf(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when there is no such user and then leaves found null, so both
    // have to be tested.
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return CShellUser{found->pw_uid, found->pw_gid, found->pw_name};
}
} // namespace

// The monitor and the bus are set up independently: if one cannot be opened the other still works,
// and the members of the missing one stay null for the other methods to test.
CLogindSessionBackend::CLogindSessionBackend()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (sd_login_monitor_new(nullptr, &m_monitor) >= 0)
    {
        epoll_event e{};
        e.events = EPOLLIN;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, sd_login_monitor_get_fd(m_monitor), &e);
    }
    if (sd_bus_open_system(&m_bus) >= 0)
    {
        // The handlers get this object's address, so it must stay where it is while the slots
        // live. They run inside sd_bus_process, which Drain calls.
        sd_bus_match_signal(m_bus, &m_shutdownSlot, LOGIND, LOGIND_PATH, LOGIND_MANAGER,
                            "PrepareForShutdown", &OnPrepareForShutdown, this);
        sd_bus_match_signal(m_bus, &m_removedSlot, LOGIND, LOGIND_PATH, LOGIND_MANAGER,
                            "SessionRemoved", &OnSessionRemoved, this);
        epoll_event e{};
        e.events = EPOLLIN;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, sd_bus_get_fd(m_bus), &e);
        // Comes after the matches, so that by the time the lock can delay a shutdown the signal
        // announcing it is already subscribed to.
        TakeInhibitor();
    }
    else
        m_bus = nullptr;
}

// Closing the lock's descriptor releases the delay, so a shutdown does not wait for an object that
// is gone. The slots are released before the bus they belong to.
CLogindSessionBackend::~CLogindSessionBackend()
{
    if (m_inhibitor >= 0)
        ::close(m_inhibitor);
    sd_bus_slot_unref(m_shutdownSlot);
    sd_bus_slot_unref(m_removedSlot);
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
    if (m_monitor)
        sd_login_monitor_unref(m_monitor);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// Does nothing while a lock is held, so it can be called again after each cancelled shutdown. If
// logind refuses, m_inhibitor stays -1 and shutdowns are simply not delayed.
void CLogindSessionBackend::TakeInhibitor()
{
    if (!m_bus || m_inhibitor >= 0)
        return;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string who = ReadProcStat(static_cast<DWORD>(::getpid())).value_or(CProcStat{}).comm;
    if (sd_bus_call_method(
            m_bus, LOGIND, LOGIND_PATH, LOGIND_MANAGER, "Inhibit", &err, &reply, "ssss", "shutdown",
            who.c_str(), "Ending the processes it holds before the system goes down", "delay") >= 0)
    {
        int fd = -1;
        // The descriptor read from the reply belongs to the message and is closed with it, so a
        // duplicate is kept. Close-on-exec matters because a child that inherited it would keep
        // the lock alive after it is closed here.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
            m_inhibitor = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
}

int CLogindSessionBackend::OnPrepareForShutdown(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto* b = static_cast<CLogindSessionBackend*>(self);
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) < 0)
        return 0;
    // True announces a coming shutdown, and the lock is kept until NoticesHandled. False says that
    // it is over or was called off.
    if (starting)
    {
        b->m_notices.push_back(ESessionNotice::Shutdown);
        b->m_shutdownPending = true;
    }
    else
        b->TakeInhibitor(); // cancelled: hold the next one again
    return 0;
}

int CLogindSessionBackend::OnSessionRemoved(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto* b = static_cast<CLogindSessionBackend*>(self);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(m, "so", &id, &path) < 0 || !id)
        return 0;
    // Only the session that Read last saw as the user's graphical one counts; the end of a greeter
    // or a remote login is ignored. Clearing the name makes it one Logoff per session.
    if (!b->m_shellSession.empty() && b->m_shellSession == id)
    {
        b->m_notices.push_back(ESessionNotice::Logoff);
        b->m_shellSession.clear();
    }
    return 0;
}

// Takes two steps: the manager turns the session id into an object path, then the property is read
// from that object. The path points into the reply, so the reply may only be released after the
// second call.
uint32_t CLogindSessionBackend::SessionProperty(const std::string& session, const char* property,
                                                char type)
{
    if (!m_bus)
        return 0;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    uint32_t value = 0;
    if (sd_bus_call_method(m_bus, LOGIND, LOGIND_PATH, LOGIND_MANAGER, "GetSession", &err, &reply,
                           "s", session.c_str()) >= 0)
    {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path)
        {
            sd_bus_error perr = SD_BUS_ERROR_NULL;
            uint32_t v = 0; // 'b' is read as an int, 'u' as its number
            if (sd_bus_get_property_trivial(m_bus, LOGIND, path, LOGIND_SESSION, property, &perr,
                                            type, &v) >= 0)
                value = v;
            sd_bus_error_free(&perr);
        }
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return value;
}

CSessionState CLogindSessionBackend::Read()
{
    CSessionState s;
    char* active = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active(SEAT, &active, &uid) < 0 || !active)
    {
        s.inputDesktop = DESKTOP_WINLOGON; // nobody logged on: the logon screen
        return s;
    }
    s.session = Take(active);
    const std::string cls = SessionString(&sd_session_get_class, s.session);
    const std::string type = SessionString(&sd_session_get_type, s.session);
    const bool graphical = type == "x11" || type == "wayland";
    // The order sets the priority: a session that is both locked and idle shows the logon desktop,
    // not the screen saver.
    if (cls == "greeter" || cls == "lock-screen" ||
        SessionProperty(s.session, "LockedHint", 'b') != 0)
        s.inputDesktop = DESKTOP_WINLOGON;
    else if (SessionProperty(s.session, "IdleHint", 'b') != 0)
        s.inputDesktop = DESKTOP_SCREEN_SAVER;
    else
        s.inputDesktop = DESKTOP_DEFAULT;
    // A greeter or text console returns without user, taskbar or display. m_shellSession is left
    // as it was, so that a user session in the background still produces its Logoff when it ends.
    if (cls != "user" || !graphical)
        return s;
    s.shellUser = UserOf(uid);
    m_shellSession = s.session;
    // The taskbar needs a session that names its desktop environment and is neither locked nor
    // idle.
    s.taskbar = s.inputDesktop == DESKTOP_DEFAULT &&
                !SessionString(&sd_session_get_desktop, s.session).empty();
    // A Wayland session leaves display and xauthority empty.
    if (type == "x11")
    {
        s.display = SessionString(&sd_session_get_display, s.session);
        if (s.shellUser && !s.display.empty())
            s.xauthority = XAuthorityOf(
                static_cast<pid_t>(SessionProperty(s.session, "Leader", 'u')), *s.shellUser);
    }
    return s;
}

std::vector<ESessionNotice> CLogindSessionBackend::Drain()
{
    // Without the flush the monitor's descriptor would stay readable and wake the caller again and
    // again.
    if (m_monitor)
        sd_login_monitor_flush(m_monitor);
    // Each call handles at most one message, so it is repeated until nothing is left. The handlers
    // fill m_notices meanwhile, and the swap below empties it so that no notice is returned twice.
    if (m_bus)
        while (sd_bus_process(m_bus, nullptr) > 0)
        {
        }
    std::vector<ESessionNotice> out;
    out.swap(m_notices);
    return out;
}

void CLogindSessionBackend::NoticesHandled()
{
    // The shutdown waited for us: let it go on.
    if (m_shutdownPending && m_inhibitor >= 0)
    {
        ::close(m_inhibitor);
        // Marks the lock as given up, which lets TakeInhibitor take a new one if the shutdown is
        // cancelled.
        m_inhibitor = -1;
    }
    m_shutdownPending = false;
}
