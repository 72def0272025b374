// The programs the blocked-process dialog starts on the user's desktop, started for real:
// as the desktop's user they run with that user's uid, groups, home and the session's
// environment and nothing of the service's; on the input desktop they run as the service
// on the session's display. Programs that cannot be started are logged.
#include "ChildProcess.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "collections/LogLines.h"
#include "tests/platform/ui/peer/UiPeer.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CreateProcess.h"
#include "platform/ui/DesktopLaunch.h"
#include "platform/ui/EnumWindows.h"
#include "platform/ui/MessageBus.h"
#include "service/resterm/ResTermAdapters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

namespace
{
// What the report program wrote about itself.
struct CReport
{
    std::multimap<std::string, std::string> lines;

    std::string One(const std::string& key) const
    {
        auto it = lines.find(key);
        return it == lines.end() ? "<none>" : it->second;
    }
    std::vector<std::string> All(const std::string& key) const
    {
        std::vector<std::string> out;
        auto [from, to] = lines.equal_range(key);
        for (auto it = from; it != to; ++it)
            out.push_back(it->second);
        return out;
    }
    // The value of an environment variable, nullopt when it is not set.
    std::optional<std::string> Env(const std::string& name) const
    {
        for (const std::string& e : All("env"))
            if (e.compare(0, name.size() + 1, name + "=") == 0)
                return e.substr(name.size() + 1);
        return std::nullopt;
    }
};

std::optional<CReport> ReadReport(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    CReport report;
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            report.lines.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return report;
}

// An account to start programs as: one with supplementary groups where the machine has one,
// else nobody.
struct CAccountInfo
{
    CShellUser user;
    std::string home;
    std::string groups; // sorted, comma-separated, as the report writes them
};

std::string GroupList(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string out;
    for (gid_t g : groups)
        out += (out.empty() ? "" : ",") + std::to_string(g);
    return out;
}

CAccountInfo TestAccount()
{
    std::optional<CAccountInfo> chosen;
    ::setpwent();
    while (const passwd* pw = ::getpwent())
    {
        if (pw->pw_uid == 0)
            continue;
        int count = 64;
        std::vector<gid_t> groups(64);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
            continue;
        groups.resize(static_cast<size_t>(count));
        const bool supplementary =
            std::any_of(groups.begin(), groups.end(), [&](gid_t g) { return g != pw->pw_gid; });
        if (supplementary || (!chosen && pw->pw_uid == 65534))
        {
            chosen =
                CAccountInfo{{pw->pw_uid, pw->pw_gid, pw->pw_name}, pw->pw_dir, GroupList(groups)};
            if (supplementary)
                break;
        }
    }
    ::endpwent();
    return chosen.value_or(CAccountInfo{{65534, 65534, "nobody"}, "/nonexistent", "65534"});
}

// Where a program of the user starts: its home when the user may enter it, else "/".
std::string ExpectedFolder(const CAccountInfo& account)
{
    const int entered = RunUserChild(account.user.uid, account.user.gid,
                                     [&] { return ::chdir(account.home.c_str()) == 0 ? 0 : 1; });
    return entered == 0 ? account.home : "/";
}

// A folder of the user's own (mode 0700) or another's.
void MakeFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    std::filesystem::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A listening socket file owned by the user (the session bus).
int MakeBusSocket(const std::string& path, uid_t uid, gid_t gid)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
    return fd;
}

class ResTermLaunchTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "starting programs as another user needs root";
        m_account = TestAccount();
        ::chmod(m_machine.Root().c_str(), 0755);
        // The program in a folder with a blank: the path must never be split.
        const std::string folder = m_machine.Path("Program Files/Our App");
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/report";
        std::filesystem::copy_file(std::string(QV_BIN_DIR) + "/qv_identity_report", program);
        ::chmod(program.c_str(), 0755);
        m_program = *ProgramPathToWindows(program);
        ASSERT_NO_FATAL_FAILURE(
            MakeFolder(m_machine.Path("out"), m_account.user.uid, m_account.user.gid, 0700));
        m_runtime = m_machine.Path("runtime");
        ASSERT_NO_FATAL_FAILURE(
            MakeFolder(m_runtime, m_account.user.uid, m_account.user.gid, 0700));
        m_bus = MakeBusSocket(m_runtime + "/bus", m_account.user.uid, m_account.user.gid);
        // Only root may read this.
        m_secret = m_machine.Path("secret");
        std::ofstream(m_secret) << "root only";
        ::chmod(m_secret.c_str(), 0600);
        m_session.user = m_account.user;
        m_session.display = ":47";
        m_session.xauthority = m_runtime + "/xauth";
        m_session.runtimeFolder = m_runtime;
        SetDesktopSessionSource([this] { return m_session; });
        // The service's own environment, which the user's programs must not see.
        ::setenv("QV_SERVICE_ONLY", "service", 1);
    }

    void TearDown() override
    {
        SetDesktopSessionSource(nullptr);
        ::unsetenv("QV_SERVICE_ONLY");
        if (m_bus >= 0)
            ::close(m_bus);
    }

    // Starts the report program and reads what it wrote.
    std::optional<CReport> Run(bool asShellUser, std::vector<std::string> args = {})
    {
        const std::string out = m_machine.Path("out/report-" + std::to_string(++m_runs));
        args.insert(args.begin(), out);
        CDesktopLauncher launcher;
        const BOOL started = asShellUser ? launcher.StartAsShellUser(m_program, args, 0)
                                         : launcher.StartOnInputDesktop(m_program, args, 0);
        EXPECT_TRUE(started) << GetLastError();
        if (!started)
            return std::nullopt;
        std::optional<CReport> report;
        EXPECT_TRUE(WaitUntil([&] { return (report = ReadReport(out)).has_value(); }, 20000));
        return report;
    }

    CTempMachine m_machine;
    CAccountInfo m_account;
    std::string m_program;
    std::string m_runtime;
    std::string m_secret;
    int m_bus = -1;
    int m_runs = 0;
    CDesktopSession m_session;
};

TEST_F(ResTermLaunchTest, AsTheShellUserAProgramHasTheUsersIdentityAndTheSessionsEnvironment)
{
    // A descriptor of the service that a child could inherit.
    const int open = ::open(m_secret.c_str(), O_RDONLY);
    ASSERT_GE(open, 3);
    const auto report = Run(true, {"an argument with blanks", "\"quoted\" and\\back", m_secret});
    ::close(open);
    ASSERT_TRUE(report);
    const std::string uid = std::to_string(m_account.user.uid);
    const std::string gid = std::to_string(m_account.user.gid);
    EXPECT_EQ(report->One("uid"), uid + " " + uid);
    EXPECT_EQ(report->One("gid"), gid + " " + gid);
    EXPECT_EQ(report->One("groups"), m_account.groups) << "primary and supplementary groups";
    EXPECT_EQ(report->One("cwd"), ExpectedFolder(m_account));
    EXPECT_EQ(report->All("arg"), (std::vector<std::string>{"an argument with blanks",
                                                            "\"quoted\" and\\back", m_secret}));
    EXPECT_EQ(report->One("open"), m_secret + " no") << "a file only the service may read";

    const struct
    {
        const char* name;
        std::optional<std::string> value;
    } environment[] = {
        {"HOME", m_account.home},
        {"USER", m_account.user.name},
        {"LOGNAME", m_account.user.name},
        {"DISPLAY", ":47"},
        {"XAUTHORITY", m_runtime + "/xauth"},
        {"XDG_RUNTIME_DIR", m_runtime},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_runtime + "/bus"},
        {"QV_MACHINE", m_machine.Root()},
        {"QV_SERVICE_ONLY", std::nullopt},
    };
    for (const auto& e : environment)
        EXPECT_EQ(report->Env(e.name), e.value) << e.name;
    // Only the standard descriptors reach it.
    for (const std::string& fd : report->All("fd"))
        EXPECT_LT(std::stoi(fd), 3) << "descriptor " << fd << " leaked";
}

TEST_F(ResTermLaunchTest, OnTheInputDesktopAProgramRunsAsTheServiceOnTheSessionsDisplay)
{
    const auto report = Run(false, {m_secret});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->One("uid"), "0 0");
    EXPECT_EQ(report->One("open"), m_secret + " yes");
    EXPECT_EQ(report->Env("DISPLAY"), ":47");
    EXPECT_EQ(report->Env("XAUTHORITY"), m_runtime + "/xauth");
    EXPECT_EQ(report->Env("QV_SERVICE_ONLY"), "service") << "the service's own environment";
}

TEST_F(ResTermLaunchTest, ARuntimeFolderOrBusThatIsNotTheUsersOwnIsNotGiven)
{
    const std::string shared = m_machine.Path("shared-runtime");
    const std::string foreign = m_machine.Path("root-runtime");
    const std::string linked = m_machine.Path("linked-runtime");
    const std::string fakeBus = m_machine.Path("fake-bus-runtime");
    const uid_t uid = m_account.user.uid;
    const gid_t gid = m_account.user.gid;
    ASSERT_NO_FATAL_FAILURE(MakeFolder(shared, uid, gid, 0755));
    ASSERT_NO_FATAL_FAILURE(MakeFolder(foreign, 0, 0, 0700));
    std::filesystem::create_directory_symlink(m_runtime, linked);
    ASSERT_NO_FATAL_FAILURE(MakeFolder(fakeBus, uid, gid, 0700));
    std::ofstream(fakeBus + "/bus") << "not a socket";
    ASSERT_EQ(::chown((fakeBus + "/bus").c_str(), uid, gid), 0);
    const struct
    {
        std::string folder;
        bool runtime;
        bool bus;
    } cases[] = {
        {shared, false, false},  // others may enter it
        {foreign, false, false}, // not the user's
        {linked, false, false},  // a link, even to the user's own folder
        {fakeBus, true, false},  // the user's folder, but its bus is no socket
        {m_runtime, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        m_session.runtimeFolder = c.folder;
        const auto report = Run(true);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->Env("XDG_RUNTIME_DIR"),
                  c.runtime ? std::optional<std::string>(c.folder) : std::nullopt);
        EXPECT_EQ(report->Env("DBUS_SESSION_BUS_ADDRESS").has_value(), c.bus);
    }
}

TEST_F(ResTermLaunchTest, AProgramThatCannotBeStartedIsLoggedWithItsError)
{
    CLogLines log;
    CDesktopLauncher launcher;
    const std::string folder = m_program.substr(0, m_program.find_last_of('\\'));
    const std::string missing = folder + "\\QVLocAd.exe";
    const struct
    {
        bool asShellUser;
        bool user;
        std::string program;
        DWORD error;
    } cases[] = {
        {true, false, m_program, ERROR_NO_SUCH_LOGON_SESSION}, // nobody at the desktop
        {true, true, missing, ERROR_FILE_NOT_FOUND},
        {false, true, missing, ERROR_FILE_NOT_FOUND},
        {true, true, "report.exe", ERROR_BAD_PATHNAME}, // never a search
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        m_session.user = c.user ? std::optional<CShellUser>(m_account.user) : std::nullopt;
        const std::vector<std::string> args = {"/M", "17"};
        const std::string quoted =
            c.program.find(' ') == std::string::npos ? c.program : "\"" + c.program + "\"";
        const std::string line = "CreateProcess failed! error=" + std::to_string(c.error) +
                                 ", path=" + quoted + " /M 17";
        const int before = log.Count(line);
        const BOOL started = c.asShellUser ? launcher.StartAsShellUser(c.program, args, 0)
                                           : launcher.StartOnInputDesktop(c.program, args, 0);
        EXPECT_FALSE(started);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(log.Count(line), before + 1);
    }
}
// The visible top-level windows of the peer program, as EnumWindows lists them.
std::vector<CEnumWindowInfo> PeerWindows()
{
    std::vector<CEnumWindowInfo> found;
    EnumWindows(
        [&](const CEnumWindowInfo& w)
        {
            if (w.className == "QvPeerMain" && w.pid != static_cast<DWORD>(::getpid()))
                found.push_back(w);
            return TRUE;
        });
    return found;
}

TEST_F(ResTermLaunchTest, TheWaitForANewProgramEndsWithItsFirstWindowAndItsWindowsAreListed)
{
    // The peer draws offscreen: no display for it.
    m_session.display.clear();
    const std::string peer = *ProgramPathToWindows(std::string(QV_BIN_DIR) + "/qv_ui_peer");
    ASSERT_TRUE(PeerWindows().empty());
    ASSERT_TRUE(CDesktopLauncher().StartOnInputDesktop(peer, {"windows"}, 60000));
    // Once the start returns, its windows are there: no further wait.
    const std::vector<CEnumWindowInfo> windows = PeerWindows();
    ASSERT_FALSE(windows.empty()) << "the start waited for the first window";
    for (const CEnumWindowInfo& w : windows)
    {
        EXPECT_NE(w.style & WS_VISIBLE, 0u);
        EXPECT_GT(w.rect.right, w.rect.left);
        EXPECT_GT(w.rect.bottom, w.rect.top);
        EXPECT_EQ(QvUi::GetHandleOwner(w.hwnd), w.pid);
    }
    // The peer is this test's own child.
    ASSERT_EQ(::kill(static_cast<pid_t>(windows.front().pid), SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([] { return PeerWindows().empty(); }, 20000));

    // A program that shows no window: the wait ends at its time, or at the program's end.
    const std::string cat = *ProgramPathToWindows("/bin/cat");
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    CStartupInfo startup;
    startup.stdInput = in[0];
    CProcessHandle process;
    ASSERT_TRUE(CreateProcess(cat, "\"" + cat + "\"", startup, process));
    ::close(in[0]);
    EXPECT_EQ(WaitForInputIdle(process.Pid(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    ::close(in[1]); // cat ends at the end of its input
    EXPECT_EQ(WaitForInputIdle(process.Pid(), 60000), 0xFFFFFFFFu);
    EXPECT_TRUE(process.WaitForExit(20000));
}
// The process's display variables, restored at the end.
class CDisplayVariables
{
  public:
    CDisplayVariables()
    {
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
        {
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    ~CDisplayVariables()
    {
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST_F(ResTermLaunchTest, TheMachinesSessionGivesItsDisplayToTheServiceAndTheUsersPrograms)
{
    CDisplayVariables variables;
    SetDesktopSessionSource(nullptr);
    const std::string sessions = m_machine.Path("sessions");
    std::filesystem::create_directories(sessions);
    SetMachineSetting("SessionsFolder", sessions);

    // Nobody at the desktop and no display of its own: windows stay offscreen.
    EXPECT_TRUE(GetDesktopSession().display.empty());
    EXPECT_FALSE(UseDesktopSessionDisplay());
    EXPECT_EQ(Variable("DISPLAY"), std::nullopt);

    // The active graphical session of the user on display :58.
    std::ofstream(sessions + "/4")
        << "UID=" << m_account.user.uid << "\nTYPE=x11\nACTIVE=1\nSEAT=seat0\nDISPLAY=:58\n";
    const CDesktopSession session = GetDesktopSession();
    ASSERT_TRUE(session.user);
    EXPECT_EQ(session.user->uid, m_account.user.uid);
    EXPECT_EQ(session.display, ":58");
    const std::string authority = m_account.home + "/.Xauthority";
    EXPECT_EQ(session.xauthority, std::filesystem::is_regular_file(authority) ? authority : "");
    const auto report = Run(true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Env("DISPLAY"), ":58") << "the user's program opens there";
    EXPECT_EQ(report->One("uid"),
              std::to_string(m_account.user.uid) + " " + std::to_string(m_account.user.uid));
    // The service without a display of its own takes the session's.
    EXPECT_TRUE(UseDesktopSessionDisplay());
    EXPECT_EQ(Variable("DISPLAY"), ":58");
    // One it has is kept.
    ::setenv("DISPLAY", ":59", 1);
    EXPECT_TRUE(UseDesktopSessionDisplay());
    EXPECT_EQ(Variable("DISPLAY"), ":59");
    // Without a graphical session its own display is the one the programs get.
    std::filesystem::remove(sessions + "/4");
    EXPECT_EQ(GetDesktopSession().display, ":59");
}
} // namespace
