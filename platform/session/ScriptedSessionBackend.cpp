// The scripted session: the file "session" of the run folder, root's, written whole.
#include "platform/session/ScriptedSessionBackend.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/RunFolder.h"
#include "platform/files/SafeFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
constexpr const char* FILE_NAME = "session";

// Carriage returns are trimmed too, so a file with Windows line ends reads the same. Text made
// only of blanks gives an empty string.
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Accepts a user id or a name. A number without an account is still used, as both user and group
// id, so "4321" works on a machine that does not know it; an unknown name gives no user.
std::optional<CShellUser> UserOf(const std::string& text)
{
    if (text.empty() || EqualNoCase(text, "none"))
        return std::nullopt;
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 10);
    // The whole text must be digits to count as an id: "1000x" is looked up as a name.
    const bool numeric = end && *end == '\0';
    if (numeric)
        getpwuid_r(static_cast<uid_t>(number), &pw, buffer, sizeof buffer, &found);
    else
        getpwnam_r(text.c_str(), &pw, buffer, sizeof buffer, &found);
    CShellUser user;
    if (found)
    {
        user.uid = found->pw_uid;
        user.gid = found->pw_gid;
        user.name = found->pw_name;
        return user;
    }
    if (!numeric)
        return std::nullopt;
    user.uid = static_cast<uid_t>(number);
    user.gid = static_cast<gid_t>(number);
    user.name = text;
    return user;
}

// The sequence number tells a new notice from one already delivered, since the text stays in the
// file after it has been read.
struct CScript
{
    CSessionState state;
    unsigned long noticeSequence = 0;
    std::optional<ESessionNotice> notice;
};

// Lines without "=" and unknown names are skipped, and a repeated name takes its last value. Only
// the first "=" divides the line, so a value may contain more of them. Empty text, as from a
// missing file, gives the default state and sequence 0.
CScript ParseScript(const std::string& text)
{
    CScript s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = CaseFold(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        if (name == "desktop")
            s.state.inputDesktop = value;
        else if (name == "taskbar")
            s.state.taskbar = value == "1";
        else if (name == "user")
            s.state.shellUser = UserOf(value);
        else if (name == "display")
            s.state.display = value;
        else if (name == "xauthority")
            s.state.xauthority = value;
        else if (name == "session")
            s.state.session = value;
        else if (name == "notice")
        {
            // "notice = 5 logoff" gives sequence 5 and Logoff. An unknown kind keeps the number
            // but sets no notice.
            std::istringstream n(value);
            std::string kind;
            n >> s.noticeSequence >> kind;
            if (EqualNoCase(kind, "logoff"))
                s.notice = ESessionNotice::Logoff;
            else if (EqualNoCase(kind, "shutdown"))
                s.notice = ESessionNotice::Shutdown;
        }
    }
    return s;
}

// Writes what ParseScript reads back. The user is written as a number, and the name is looked up
// again on reading.
std::string FormatScript(const CScript& s)
{
    // Values are single lines: a line break would make a second setting.
    auto one = [](std::string v)
    {
        for (char& c : v)
            if (c == '\n' || c == '\r')
                c = ' ';
        return v;
    };
    std::string out;
    out += "desktop = " + one(s.state.inputDesktop) + "\n";
    out += std::string("taskbar = ") + (s.state.taskbar ? "1" : "0") + "\n";
    out += "user = " + (s.state.shellUser ? std::to_string(s.state.shellUser->uid) : "none") + "\n";
    out += "display = " + one(s.state.display) + "\n";
    out += "xauthority = " + one(s.state.xauthority) + "\n";
    out += "session = " + one(s.state.session) + "\n";
    if (s.notice)
        out += "notice = " + std::to_string(s.noticeSequence) + " " +
               (*s.notice == ESessionNotice::Logoff ? "logoff" : "shutdown") + "\n";
    return out;
}

std::string ScriptPath()
{
    const std::string dir = GetRunFolder(ERunFolder::Machine);
    // An empty folder stays empty instead of becoming "/session", so callers can recognise that
    // there is no path.
    return dir.empty() ? dir : dir + "/" + FILE_NAME;
}

// The file's text; empty when it is missing or not root's (the caller's) own file.
std::string ReadScriptText()
{
    const std::string path = ScriptPath();
    if (path.empty())
        return {};
    CFileRule rule;
    rule.owner = EOwnerRule::RootOrCaller;
    const int fd = OpenSafeFile(path, O_RDONLY, rule);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[1024];
    ssize_t n;
    // A read error ends the loop like the end of the file, and the text read so far is returned.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

BOOL WriteScript(const CScript& s)
{
    const std::string path = ScriptPath();
    if (path.empty())
        return FALSE;
    // The file belongs to the writer and is readable by everyone, so other accounts can follow the
    // session but not change it.
    CFileRule rule;
    rule.owner = EOwnerRule::Caller;
    rule.mode = 0644;
    if (!ReplaceSafeFile(path, FormatScript(s), rule))
    {
        // errno is translated at once, before another call can change it.
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
} // namespace

CScriptedSessionBackend::CScriptedSessionBackend()
{
    // A notice already in the file counts as seen; otherwise each new backend would repeat the
    // last logoff or shutdown.
    m_lastNotice = ParseScript(ReadScriptText()).noticeSequence;
    const std::string dir = GetRunFolder(ERunFolder::Machine);
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder is watched instead of the file, which may not exist yet and which a replacement
    // would swap for a new one that a watch on the old file does not follow.
    if (m_inotify >= 0 && !dir.empty())
        ::inotify_add_watch(m_inotify, dir.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE);
}

CScriptedSessionBackend::~CScriptedSessionBackend()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

CSessionState CScriptedSessionBackend::Read()
{
    return ParseScript(ReadScriptText()).state;
}

std::vector<ESessionNotice> CScriptedSessionBackend::Drain()
{
    char buffer[4096];
    // The events only serve to wake the caller, so their content is thrown away. The descriptor
    // does not block, and the loop ends when the queue is empty.
    while (m_inotify >= 0 && ::read(m_inotify, buffer, sizeof buffer) > 0)
    {
    }
    const CScript s = ParseScript(ReadScriptText());
    std::vector<ESessionNotice> out;
    // With 4 as the last number seen, a file saying 5 delivers its notice once; the next call
    // finds 5 again and returns nothing.
    if (s.notice && s.noticeSequence > m_lastNotice)
        out.push_back(*s.notice);
    if (s.noticeSequence > m_lastNotice)
        m_lastNotice = s.noticeSequence;
    return out;
}

BOOL SetScriptedSession(const CSessionState& state)
{
    // The old script is read first to carry over its notice and number. Starting from 0 again
    // would make running backends ignore later notices, as their m_lastNotice would be higher.
    CScript s = ParseScript(ReadScriptText());
    s.state = state;
    return WriteScript(s);
}

BOOL PostScriptedSessionNotice(ESessionNotice notice)
{
    CScript s = ParseScript(ReadScriptText());
    // Raising the number makes a repeated notice count as new, even when its kind is the same.
    // With no file yet, the first one gets number 1.
    ++s.noticeSequence;
    s.notice = notice;
    return WriteScript(s);
}
