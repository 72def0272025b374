// qvconsole: the console's engine on the command line. It connects and logs in exactly as
// the console does (the same document and connect road), then prints a list, runs one
// wrapper, prints the live process events, or holds the session.
#include "common/log/Log.h"
#include "common/registry/ProgramStart.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/HostNames.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"

#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{
// The process exit codes, which a calling script can test. EXIT_USAGE also covers a failed program
// start and a password that could not be read. EXIT_LOST comes from watch and hold when the
// session ended under them.
enum EExit
{
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_NOT_CONNECTED = 2,
    EXIT_FAILED = 3,
    EXIT_LOST = 4,
};

const char* const USAGE =
    "usage: qvconsole [options] <command> [arguments]\n"
    "options:\n"
    "  --host NAME       the host (default: the local host)\n"
    "  --user NAME       the user (default on the local host: your account, which the\n"
    "                    service logs in by the local channel's credentials)\n"
    "  --anonymous       log in without a user name\n"
    "  --password-stdin  read the password from the first line of standard input\n"
    "  --password-prompt ask for the password on the terminal\n"
    "  --read-only       log in for reading only\n"
    "  --take-over       take over another administrator's session without asking\n"
    "  --retry           give a service that is starting up to 3 s to answer\n"
    "commands:\n"
    "  connect           connect, log in and print the session\n"
    "  list WHAT         current, suspended, recorded, log, files, rules, users or signers\n"
    "  watch [COUNT [SECONDS]]  print process events as they arrive\n"
    "  hold              keep the session until standard input ends\n"
    "  call WRAPPER ARGS run one wrapper (\"call help\" lists them)\n";

// The parsed command line. An empty host goes with the local host when the user name is chosen.
// userGiven tells an explicit --user, even an empty one, from none at all, because only a missing
// one may be replaced by the account name.
struct COptions
{
    std::string host;
    std::string user;
    bool userGiven = false;
    bool anonymous = false;
    bool passwordStdin = false;
    bool passwordPrompt = false;
    bool readOnly = false;
    bool takeOver = false;
    bool retry = false;
    // The command word and its arguments. ParseOptions refuses an empty list, so main reads entry
    // 0 without a test.
    std::vector<std::string> command;
};

// Message boxes become lines on stderr; a question is answered as the options say.
class CConsoleMessages : public IMessageBoxService
{
  public:
    explicit CConsoleMessages(bool takeOver) : m_takeOver(takeOver) {}
    int Show(HWND, const std::string& text, const std::string& caption, UINT type) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // The mask drops the icon and default-button flags: MB_YESNO with MB_ICONQUESTION is 0x24,
        // and masking with 0xF leaves 4, which is MB_YESNO again.
        switch (type & MB_TYPEMASK)
        {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            // The option answers any yes/no question that reaches this service, whatever the
            // question is about.
            return m_takeOver ? IDYES : IDNO;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            // Cancelled whatever the options say, so a retry question cannot keep an unattended
            // run going.
            return IDCANCEL;
        default:
            return IDOK;
        }
    }

  private:
    bool m_takeOver;
};

// The connect dialog is the command line: its values are taken once, a failed attempt ends.
class CCommandLineHooks : public IConnectHooks
{
  public:
    // Leaves its reference parameters untouched, so the values the caller passed in stand. The
    // post-increment makes the first call return TRUE and each later one FALSE, which is how a
    // refused login ends instead of being asked for again.
    BOOL AskLogin(std::string&, std::string&, std::string&, BOOL&) override
    {
        return m_asked++ == 0;
    }
    void SetStatusText(const std::string& text) override
    {
        // Progress goes to stderr, which keeps stdout for results that a script may read. The idle
        // text "Ready" is dropped.
        if (text != "Ready")
            std::fprintf(stderr, "%s\n", text.c_str());
    }

  private:
    int m_asked = 0;
};

// The account name of the effective user, or an empty text when the lookup fails.
std::string AccountName()
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_name points into the local buffer, and the return copies it into a string before that
    // buffer goes away.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return {};
}

// Fills password from standard input and returns false only when a requested line could not be
// read. With neither password option it returns true and leaves the text as it was. The prompt
// wins when both options are given.
bool ReadPassword(const COptions& options, std::string& password)
{
    if (options.passwordPrompt)
    {
        termios saved{};
        // Fails when standard input is a pipe or a file; the line is then read without touching
        // terminal settings.
        const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (tty)
        {
            // Echo is switched off in a copy, so that saved still holds the settings to restore.
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::fprintf(stderr, "Password: ");
        const bool ok = static_cast<bool>(std::getline(std::cin, password));
        // Restored even when the read failed, or the user's terminal would be left without echo.
        if (tty)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's own Enter was not echoed, so the prompt's line is ended here.
        std::fprintf(stderr, "\n");
        return ok;
    }
    if (options.passwordStdin)
        return static_cast<bool>(std::getline(std::cin, password));
    return true;
}

// One line of five tab-separated fields. The process lists, the process wrapper and the watch
// events share it, so a change in the field order changes all of their outputs.
std::string ProcessLine(const CProcess& p)
{
    return std::to_string(p.GetPid()) + "\t" + p.GetStatusName() + "\t" + p.GetFullPath() + "\t" +
           p.GetAllowedBy() + "\t" + p.GetBlockedBy();
}

// Prints one line per entry of the named list. The current, suspended and recorded lists fill
// processes and go on to the shared loop at the end; each other list prints in its own branch and
// returns, because its entries come in another container or type.
int PrintList(CQuillorvaneDoc& doc, const std::string& what)
{
    ProcessList processes;
    if (what == "current")
        doc.CopyCurrentList(processes);
    else if (what == "suspended")
        doc.CopySuspendedList(processes);
    else if (what == "recorded")
        doc.CopyRecordedList(processes);
    else if (what == "log")
    {
        std::vector<ProcessRecord> log;
        doc.CopyProcessLog(log, FALSE);
        for (const auto& p : log)
            std::printf("%s\n", ProcessLine(*p).c_str());
        return EXIT_OK;
    }
    else if (what == "files")
    {
        // The checksum is shown as a signed LONG, just as the add-file wrapper shows it, so the
        // two outputs can be compared as text. The last field is the number of command lines, not
        // their texts.
        for (const auto& f : doc.GetProgramFiles())
            std::printf("%s\t%ld\t%s\t%zu\n", f->GetFullPath().c_str(),
                        static_cast<long>(static_cast<LONG>(f->GetChecksum())),
                        f->GetRuleListText().c_str(), f->GetCommandLines().size());
        return EXIT_OK;
    }
    else if (what == "rules")
    {
        for (const auto& r : doc.GetRules())
            std::printf("%s\t%s\t%d\t%s\n", r->GetName().c_str(), r->GetTypeName(),
                        r->GetUseCount(), r->GetDescription().c_str());
        return EXIT_OK;
    }
    else if (what == "users")
    {
        for (const auto& u : doc.GetUsers())
            std::printf("%s\t%ld\t%s\n", u->GetName().c_str(), static_cast<long>(u->GetLevel()),
                        u->GetDescription().c_str());
        return EXIT_OK;
    }
    else if (what == "signers")
    {
        for (const auto& c : doc.GetCertificates())
            std::printf("%s\n", c->GetName().c_str());
        return EXIT_OK;
    }
    else
    {
        // A wrong name is noticed only here, after the login, since ParseOptions does not look at
        // the command's arguments.
        std::fprintf(stderr, "unknown list '%s'\n%s", what.c_str(), USAGE);
        return EXIT_USAGE;
    }
    for (const auto& p : processes)
        std::printf("%s\n", ProcessLine(*p).c_str());
    return EXIT_OK;
}

// One wrapper of the document, with its arguments as texts.
struct CWrapper
{
    // Shown in the help only; nothing is checked against it.
    const char* usage;
    // The fewest arguments accepted. Extra ones are passed on, which is how add-rule receives its
    // optional third.
    size_t arguments;
    // Returns nonzero for success and may leave a result in the string, which CallWrapper prints
    // only on success. It may index the arguments up to the minimum without a test.
    std::function<BOOL(CQuillorvaneDoc&, const std::vector<std::string>&, std::string&)> run;
};

// Makes a process from the typed texts alone, with an empty path; nothing is looked up here. Of
// the wrappers that use it, only terminate passes a name.
CProcess ProcessOf(const std::string& pid, const std::string& name = {})
{
    CProcess p(static_cast<DWORD>(std::strtoul(pid.c_str(), nullptr, 10)), "");
    p.SetProcessName(name);
    return p;
}

// The table is built on the first call and kept. A new wrapper needs only an entry here, since
// CallWrapper takes the help line, the argument check and the call from it. The map keeps the help
// in alphabetical order.
const std::map<std::string, CWrapper>& Wrappers()
{
    using Args = const std::vector<std::string>&;
    static const std::map<std::string, CWrapper> table = {
        {"get-mode",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out)
          {
              // Mode 0 is reported as a failure, so a number is printed only for a nonzero mode.
              const LONG mode = d.MonitorGetTask();
              out = std::to_string(mode);
              return mode != 0;
          }}},
        {"set-mode",
         {"MODE", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.MonitorSetTask(std::atol(a[0].c_str())); }}},
        {"apply-all",
         {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.ApplyAllRules(); }}},
        {"save", {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.SaveAll(); }}},
        {"modified",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out)
          {
              // The answer travels in the text, so "0" is a successful call as well.
              out = d.QueryModified() ? "1" : "0";
              return TRUE;
          }}},
        {"process",
         {"PID", 1,
          [](CQuillorvaneDoc& d, Args a, std::string& out)
          {
              // Starts with the invalid pid and is printed only when the lookup has succeeded.
              CProcess p(INVALID_PID, "");
              const BOOL ok =
                  d.GetProcessByPid(static_cast<DWORD>(std::strtoul(a[0].c_str(), nullptr, 10)), p);
              if (ok)
                  out = ProcessLine(p);
              return ok;
          }}},
        {"suspend",
         {"PID", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.MonitorSuspend(ProcessOf(a[0])); }}},
        {"resume",
         {"PID", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.MonitorResume(ProcessOf(a[0])); }}},
        {"terminate",
         {"PID NAME", 2,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.TerminateProcess(ProcessOf(a[0], a[1])); }}},
        {"refresh-current",
         {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.RefreshCurrentList(); }}},
        {"refresh-suspended",
         {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.RefreshSuspendedList(); }}},
        {"reload-current",
         {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.ReloadProcessList(); }}},
        {"add-rule",
         {"NAME allow|block [suspend|terminate]", 2,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          {
              // Only the exact word "block" makes a block rule, and only "terminate" selects that
              // action. With two arguments no action is set, so the rule keeps the one it was
              // constructed with.
              auto rule = std::make_unique<CRule>(a[0].c_str());
              rule->SetType(a[1] == "block" ? RULE_TYPE_BLOCK : RULE_TYPE_ALLOW);
              if (a.size() > 2)
                  rule->SetBlockAction(a[2] == "terminate" ? RULE_ACTION_TERMINATE
                                                           : RULE_ACTION_SUSPEND);
              return d.AddRule(std::move(rule));
          }}},
        {"remove-rule",
         {"NAME", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.RemoveRule(a[0]) == ERROR_SUCCESS; }}},
        {"rename-rule",
         {"OLD NEW", 2,
          [](CQuillorvaneDoc& d, Args a, std::string&) { return d.RenameRule(a[0], a[1]); }}},
        {"add-file",
         {"PATH", 1,
          [](CQuillorvaneDoc& d, Args a, std::string& out)
          {
              auto file = std::make_unique<CProcessImage>(a[0].c_str());
              // Taken before the move, which leaves file empty. The checksum is read through this
              // pointer only after the document has accepted the image.
              CProcessImage* added = file.get();
              const BOOL ok = d.AddProcImage(std::move(file));
              if (ok)
                  out = std::to_string(static_cast<LONG>(added->GetChecksum()));
              return ok;
          }}},
        {"remove-file",
         {"PATH", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&) { return d.RemoveProcImage(a[0]); }}},
        {"add-rule-to-file",
         {"RULE PATH", 2,
          [](CQuillorvaneDoc& d, Args a, std::string&) { return d.AddRuleToImage(a[0], a[1]); }}},
        {"remove-rule-from-file",
         {"RULE PATH", 2,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.RemoveRuleFromImage(a[0], a[1]); }}},
        {"is-file",
         {"PATH", 1,
          [](CQuillorvaneDoc& d, Args a, std::string& out)
          {
              // The result lists the flags in this order, so "1 1 0" means that the file exists
              // and is registered but does not match.
              BOOL exists = FALSE, registered = FALSE, matches = FALSE;
              const BOOL ok = d.IsProcImage(a[0], &exists, &registered, &matches);
              out = std::to_string(exists) + " " + std::to_string(registered) + " " +
                    std::to_string(matches);
              return ok;
          }}},
        {"remove-user",
         {"NAME", 1, [](CQuillorvaneDoc& d, Args a, std::string&) { return d.RemoveUser(a[0]); }}},
        {"add-signer",
         {"NAME", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.AddCertificate(std::make_unique<CCertificate>(a[0])); }}},
        {"remove-signer",
         {"NAME", 1, [](CQuillorvaneDoc& d, Args a, std::string&) { return d.RemoveCert(a[0]); }}},
        {"login-options",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out)
          {
              LONG allow = 0;
              const BOOL ok = d.GetLoginOptions(&allow);
              out = std::to_string(allow);
              return ok;
          }}},
        {"set-login-options",
         {"0|1", 1,
          [](CQuillorvaneDoc& d, Args a, std::string&)
          { return d.SetLoginOptions(std::atol(a[0].c_str())); }}},
        {"drives",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out) { return d.GetFixedDriveList(out); }}},
        {"system-dir",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out) { return d.GetSystemDirectory(out); }}},
        {"windows-dir",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out) { return d.GetWindowsDirectory(out); }}},
        {"diagnostics",
         {"", 0, [](CQuillorvaneDoc& d, Args, std::string&) { return d.ShowDiagnostics(); }}},
        {"pending",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out)
          {
              // No pending files is a success and prints 0; only a negative count is a failure.
              const LONG count = d.EnumPendingFiles();
              out = std::to_string(count);
              return count >= 0;
          }}},
        {"script-patterns",
         {"", 0,
          [](CQuillorvaneDoc& d, Args, std::string& out)
          {
              // The flag takes the first line of the result and each pattern follows on a line of
              // its own.
              LONG enabled = 0;
              std::vector<std::string> patterns;
              const BOOL ok = d.GetScriptPatterns(&enabled, &patterns);
              out = "enabled=" + std::to_string(enabled);
              for (const auto& p : patterns)
                  out += "\n" + p;
              return ok;
          }}},
    };
    return table;
}

// Expects the word "call" in entry 0, the wrapper's name in entry 1 and its arguments after that.
// A success prints the result, if there is one, and then "ok"; a failure prints the document's
// last error code.
int CallWrapper(CQuillorvaneDoc& doc, const std::vector<std::string>& command)
{
    const auto& table = Wrappers();
    // A missing name and an unknown one both end in the listing. "call help" works because no
    // entry has that name, and so it also returns EXIT_USAGE.
    const auto it = command.size() > 1 ? table.find(command[1]) : table.end();
    if (it == table.end())
    {
        std::fprintf(stderr, "wrappers:\n");
        for (const auto& [name, w] : table)
            std::fprintf(stderr, "  %s %s\n", name.c_str(), w.usage);
        return EXIT_USAGE;
    }
    // A found entry proves that the command has at least two words, so begin() + 2 never passes
    // the end.
    const std::vector<std::string> args(command.begin() + 2, command.end());
    // "call add-rule X" has one argument where two are needed and stops here, before the wrapper
    // can index a missing one.
    if (args.size() < it->second.arguments)
    {
        std::fprintf(stderr, "usage: qvconsole call %s %s\n", it->first.c_str(), it->second.usage);
        return EXIT_USAGE;
    }
    std::string out;
    if (!it->second.run(doc, args, out))
    {
        std::printf("failed: error %lu\n", static_cast<unsigned long>(doc.GetLastErrorCode()));
        return EXIT_FAILED;
    }
    if (!out.empty())
        std::printf("%s\n", out.c_str());
    std::printf("ok\n");
    return EXIT_OK;
}

// Prints each process event until count events came, the time is up, or the session is lost.
int Watch(CQuillorvaneDoc& doc, long count, long seconds, HWND window, int& lost, long& seen)
{
    (void)window;
    // Consulted only when seconds is above 0; for 0 or less the loop has no time limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::printf("watching\n");
    // Into a pipe, stdout is buffered, so without the flush a reader would not learn that the
    // watch has begun.
    std::fflush(stdout);
    // The handler that main registered changes seen and lost while ProcessGuiEvents delivers
    // messages, so the loop depends on that call to end. "watch 5 30" stops at the fifth event or
    // after 30 seconds, "watch 0 30" by time alone, and a plain "watch" only when the session is
    // lost.
    while ((count <= 0 || seen < count) && !lost &&
           (seconds <= 0 || std::chrono::steady_clock::now() < end))
        QvUi::ProcessGuiEvents(20);
    (void)doc;
    // A loss outweighs a count or time limit reached in the same round.
    return lost ? EXIT_LOST : EXIT_OK;
}

// Returns false when the usage text is due: for an unknown option, a missing value or no command.
// Options must come before the command, because the first word without "--" ends the parsing.
bool ParseOptions(int argc, char** argv, COptions& options)
{
    int i = 1;
    for (; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next word as the option's value and moves i onto it, so that the loop's own
        // increment passes it. The word is not examined: after --host, even "--retry" is taken as
        // the name.
        const auto value = [&](std::string& into)
        {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (a == "--host")
        {
            if (!value(options.host))
                return false;
        }
        else if (a == "--user")
        {
            if (!value(options.user))
                return false;
            options.userGiven = true;
        }
        else if (a == "--anonymous")
            options.anonymous = true;
        else if (a == "--password-stdin")
            options.passwordStdin = true;
        else if (a == "--password-prompt")
            options.passwordPrompt = true;
        else if (a == "--read-only")
            options.readOnly = true;
        else if (a == "--take-over")
            options.takeOver = true;
        else if (a == "--retry")
            options.retry = true;
        else if (a.rfind("--", 0) == 0)
            return false;
        else
            break;
    }
    // For "qvconsole --host A call save" the loop stops with i at 3, and the command becomes
    // "call", "save".
    options.command.assign(argv + i, argv + argc);
    return !options.command.empty();
}
} // namespace

int main(int argc, char** argv)
{
    COptions options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "%s", USAGE);
        return EXIT_USAGE;
    }
    if (RunProgramStart(EProgram::Console) != 0)
        return EXIT_USAGE;
    CConsoleMessages messages(options.takeOver);
    // Set before anything connects, so that message boxes raised on the way become lines on
    // stderr.
    SetMessageBoxService(&messages);

    const std::string& verb = options.command[0];
    const bool watching = verb == "watch";
    // Live events reach the user-interface thread as window messages, as in the console.
    int lost = 0;
    // Declared outside the document's block, like lost, because the window's handler holds
    // references to both.
    long seen = 0;
    // Stays 0 for every command but watch, and the document is then given 0 as its main window.
    HWND window = 0;
    if (watching)
    {
        // The thread is attached and the window registered before the document is created, so the
        // window is already there when the first event of the session arrives.
        QvUi::AttachGuiThread();
        window = RegisterWindow(new QWidget, "QVConsoleDriver",
                                [&](CWindowMessage& msg) -> LRESULT
                                {
                                    if (msg.message == WM_PROCESS_NOTIFY)
                                    {
                                        // An event whose object cannot be taken prints nothing but
                                        // still counts towards the limit of watch.
                                        if (auto p = msg.TakeObject<CProcess>())
                                            std::printf("event\t%s\n", ProcessLine(*p).c_str());
                                        std::fflush(stdout);
                                        ++seen;
                                    }
                                    else if (msg.message == WM_CONNECTION_LOST ||
                                             msg.message == WM_QUIT_CONSOLE)
                                    {
                                        std::printf("lost\n");
                                        std::fflush(stdout);
                                        // A request to quit is treated like a lost connection. The
                                        // handler only sets the flag; Watch sees it and returns.
                                        lost = 1;
                                    }
                                    return 0;
                                });
    }

    // The account name is filled in only for the local host and only when neither --user nor
    // --anonymous was given. With a remote host and no --user the name stays empty, and
    // --anonymous clears even a name that was given.
    std::string user = options.user;
    if (!options.userGiven && !options.anonymous &&
        (options.host.empty() || IsLocalHostName(options.host)))
        user = AccountName();
    if (options.anonymous)
        user.clear();
    std::string password;
    // Read before the document exists, so a failed read ends the run without any connection
    // attempt.
    if (!ReadPassword(options, password))
    {
        std::fprintf(stderr, "no password could be read\n");
        return EXIT_USAGE;
    }

    int rc = EXIT_OK;
    {
        CQuillorvaneDoc doc;
        doc.SetMainWindow(window);
        CCommandLineHooks hooks;
        CQuillorvaneApp app(doc, hooks);
        BOOL connected;
        // list connects through the application object, which was given the hooks. The other
        // commands call the document directly, and that is where the --retry choice is passed on.
        if (verb == "list")
            connected = app.ConnectToHost(options.host, user, password, options.readOnly);
        else
            connected =
                doc.Connect(options.host, user, password, options.readOnly, TRUE, options.retry);
        // Overwritten as soon as the connect call returns and before its result is looked at, so
        // the text is gone from this string on success and on failure alike.
        password.assign(password.size(), '\0');
        if (!connected)
            rc = EXIT_NOT_CONNECTED;
        else
        {
            std::printf("connected\t%s\t%s\t%s\tmode %ld\n", doc.GetTitle().c_str(),
                        doc.GetUser().empty() ? "(anonymous)" : doc.GetUser().c_str(),
                        doc.IsWritable() ? "writable" : "read-only",
                        static_cast<long>(doc.GetMonitorTask()));
            // Makes the session line visible at once, even through a pipe, before hold or watch
            // starts to wait.
            std::fflush(stdout);
            if (verb == "connect")
                rc = EXIT_OK;
            else if (verb == "list" && options.command.size() > 1)
                rc = PrintList(doc, options.command[1]);
            else if (verb == "call")
                rc = CallWrapper(doc, options.command);
            else if (watching)
            {
                // A missing argument gives 0, and so does one that is not a number; Watch takes 0
                // as no limit.
                const long count =
                    options.command.size() > 1 ? std::atol(options.command[1].c_str()) : 0;
                const long seconds =
                    options.command.size() > 2 ? std::atol(options.command[2].c_str()) : 0;
                rc = Watch(doc, count, seconds, window, lost, seen);
            }
            else if (verb == "hold")
            {
                // Until standard input ends or the session is lost.
                for (;;)
                {
                    // The wait of 100 ms lets the loop look at the connection about ten times a
                    // second while the input is silent.
                    pollfd p{STDIN_FILENO, POLLIN, 0};
                    const int ready = poll(&p, 1, 100);
                    if (!doc.IsConnected())
                        break;
                    char c;
                    // Input is read a byte at a time and thrown away; only its end, where read
                    // returns 0, or a read error stops the hold.
                    if (ready > 0 && read(STDIN_FILENO, &c, 1) <= 0)
                        break;
                }
                // Decided before Disconnect below, after which a lost session could not be told
                // from one closed on purpose.
                rc = doc.IsConnected() ? EXIT_OK : EXIT_LOST;
                if (rc == EXIT_LOST)
                    std::printf("lost\n");
            }
            else
            {
                // Reached by an unknown command and by list without a name, both only after a
                // successful login.
                std::fprintf(stderr, "%s", USAGE);
                rc = EXIT_USAGE;
            }
            // Every command that got a session comes through here, whatever its result.
            doc.Disconnect(TRUE);
        }
    }
    std::fflush(stdout);
    // Cleared after the block above has destroyed the document and the application, so their last
    // messages still find the service, and before messages itself goes out of scope.
    SetMessageBoxService(nullptr);
    LogExit();
    return rc;
}
