// qvsc: an administrator creates, starts, queries, stops and deletes a service from the
// command line, and is told plainly what went wrong.
#include "ChildProcess.h"
#include "ServicePeerFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The exit code stays -1 until the tool has been waited for, so a run that failed at its pipes
// can't pass for success.
struct SRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool with its stdout and stderr on two pipes and collects both texts and the exit code.
SRun Qvsc(const std::vector<std::string>& args)
{
    const std::string tool = std::string(QV_BIN_DIR) + "/qvsc";
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    CExecSpec qvsc{tool, args};
    qvsc.dups = {{out[1], 1}, {err[1], 2}};
    // The child keeps only the copies at 1 and 2, and the parent closes its write ends after the
    // fork. A write end left open anywhere would keep ReadToEnd from seeing the end of the output.
    qvsc.closes = {out[0], out[1], err[0], err[1]};
    const pid_t pid = ForkExec(qvsc);
    ::close(out[1]);
    ::close(err[1]);
    SRun run;
    // stderr is small; stdout is read first, to its end.
    run.out = ReadToEnd(out[0]);
    run.err = ReadToEnd(err[0]);
    // The wait comes after the reads: a tool blocked on a full pipe would never exit if it were
    // waited for first.
    run.exitCode = WaitChild(pid);
    return run;
}

// The value of a "KEY : value" line of qvsc's output.
std::string Field(const std::string& out, const std::string& key)
{
    // This takes the first place where the key occurs, even inside a longer word, so "TYPE" would
    // match a "START_TYPE" line that came earlier.
    const size_t at = out.find(key);
    if (at == std::string::npos)
        return {};
    const size_t colon = out.find(": ", at);
    // For "PID : 42\n" the colon is at 4 and the newline at 8, so the value starts at 6 and is 8 -
    // 4 - 2 = 2 characters long.
    return out.substr(colon + 2, out.find('\n', colon) - colon - 2);
}
} // namespace

using QvscTest = CServicePeerTest;

TEST_F(QvscTest, AServiceIsCreatedStartedQueriedStoppedAndDeleted)
{
    const std::string program = *ProgramPathToWindows(PeerProgram());
    // The quotes keep the program's path one word even if it holds spaces. The whole string must
    // come back unchanged from "qc" below.
    const std::string bin = "\"" + program + "\" Tool " + LogPath("Tool");
    // An option and its value are separate arguments, "start=" then "demand". The dependencies are
    // joined by "/" here and printed with spaces around it.
    SRun r = Qvsc({"create", "Tool", "binPath=", bin, "start=", "demand",
                   "DisplayName=", "Tool service", "depend=", "MVObSrvr1/MVFileSv2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Qvsc({"description", "Tool", "Runs the tool."});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Qvsc({"qc", "Tool"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Field(r.out, "BINARY_PATH_NAME"), bin);
    EXPECT_EQ(Field(r.out, "START_TYPE"), "3  DEMAND_START");
    EXPECT_EQ(Field(r.out, "DISPLAY_NAME"), "Tool service");
    EXPECT_EQ(Field(r.out, "DESCRIPTION"), "Runs the tool.");
    EXPECT_EQ(Field(r.out, "DEPENDENCIES"), "MVObSrvr1 / MVFileSv2");
    EXPECT_EQ(Field(r.out, "SERVICE_START_NAME"), "LocalSystem");
    EXPECT_EQ(Field(r.out, "MANAGER"), "layer");

    // With /w the printed state is already RUNNING, not START_PENDING.
    r = Qvsc({"start", "Tool", "/w", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(Field(r.out, "STATE"), "4  RUNNING  (STOPPABLE)");
    // The name is matched without regard to case, and the answer shows the spelling used at
    // creation.
    r = Qvsc({"query", "tool"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Field(r.out, "SERVICE_NAME"), "Tool");
    EXPECT_EQ(Field(r.out, "TYPE"), "0x10  WIN32_OWN_PROCESS");
    EXPECT_NE(Field(r.out, "PID"), "0");

    r = Qvsc({"stop", "Tool", "/w", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Field(r.out, "STATE"), "1  STOPPED");
    EXPECT_EQ(Field(r.out, "WIN32_EXIT_CODE"), "0  (0x0)");
    EXPECT_TRUE(HasLine("Tool", "control 1"));

    r = Qvsc({"delete", "Tool"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Qvsc({"query", "Tool"});
    // After the delete the name is unknown: 1060 is ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("qvsc: query FAILED 1060:", 0), 0u) << r.err;
}

TEST_F(QvscTest, MistakesAndRefusalsAreReportedWithTheirCode)
{
    // Only the start of stderr is compared, so the wording after it may change. 87 is
    // ERROR_INVALID_PARAMETER, used for each syntax mistake.
    struct Row
    {
        std::vector<std::string> args;
        const char* starts; // the start of stderr
    } rows[] = {
        {{"start", "Missing"}, "qvsc: start FAILED 1060:"},
        {{"stop", "Missing"}, "qvsc: stop FAILED 1060:"},
        {{"create", "X"}, "qvsc: create FAILED 87:\nInvalid syntax. binPath= is needed."},
        {{"create", "X", "binPath="},
         "qvsc: create FAILED 87:\nInvalid syntax. \"binPath=\" needs"},
        {{"create", "X", "binPath=", "\"C:\\x.exe\"", "type=", "weird"},
         "qvsc: create FAILED 87:\nInvalid syntax. Unknown type"},
        {{"frobnicate", "X"}, "qvsc: frobnicate FAILED 87:\nInvalid syntax. Unknown operation"},
        {{"query"}, "qvsc: query FAILED 87:\nInvalid syntax. A service name is needed."},
        {{"start", "X", "/w", "soon"}, "qvsc: start FAILED 87:\nInvalid syntax. /w needs"},
    };
    for (const auto& r : rows)
    {
        const SRun run = Qvsc(r.args);
        EXPECT_EQ(run.exitCode, 1) << r.starts;
        // rfind with position 0 can match only at the very start, which makes it a test for a
        // prefix.
        EXPECT_EQ(run.err.rfind(r.starts, 0), 0u) << run.err;
    }
    // An ordinary user may look, not change.
    const SRun created = Qvsc({"create", "Watched", "binPath=", "\"C:\\bin\\true\""});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The service exists by now, so the failed start can only be matched by code 5, access denied,
    // and not by 1060. The query must still succeed for the same user.
    const int rc = RunNobodyChild(
        []
        {
            const SRun q = Qvsc({"query", "Watched"});
            const SRun s = Qvsc({"start", "Watched"});
            return q.exitCode == 0 && s.exitCode == 1 &&
                           s.err.rfind("qvsc: start FAILED 5:", 0) == 0
                       ? 0
                       : 1;
        });
    EXPECT_EQ(rc, 0);
}
