// Who may call procedures 17 to 54: every one of them from clients in other processes,
// running as another user, without a login, with a login of level 1, anonymously, as a
// reader, as the administrator and as an administrator whose connection was taken over.
#include "ProceduresFixture.h"

#include "service/rpcserver/RpcAccess.h"

namespace
{
// Reads need a login of the read level on the caller's connection, changes the
// administrator's context; procedure 25 opens a window on the service's desktop and is
// the administrator's although it carries no context.
enum class EKind
{
    Read,          // implicit or explicit binding
    ReadContext,   // 22 and 43: the context is not looked at, the connection's login is
    Admin,         // through the context: result 5 and the access-denied line
    AdminNoContext // through the connection's login
};

// One procedure and the answer expected from it. The call runs in a client process and comes back
// as a line of text: the returned number, or "fault" and the code if the call raised one.
struct CAccessCase
{
    unsigned Number;
    EKind Kind;
    ClientCall Call;
    // It is also what a reader gets from the procedures that only read, so those must answer alike
    // for both.
    std::string AdminResult; // what the administrator gets
};

constexpr LONG NO_SUCH_PID = 0x7ffffff0;
const char* NONE = "C:\\Tools\\none.exe";
const std::string DENIED = "5";
const std::string FAULT_DENIED = "fault 5";
const std::string FAULT_NO_CONTEXT = "fault " + std::to_string(RPC_X_SS_IN_NULL_CONTEXT);

// The order of the rows matters, because one client makes all the calls in turn against the same
// server. Procedure 17 still reads 40 because 18 sets the task to 30 only afterwards. Procedure 41
// adds the rule "Added", while the rows that remove, update or rename a rule name "Nobody", answer
// 1168 and leave it in place.
std::vector<CAccessCase> Cases()
{
    using C = CChildClient;
    return {
        {17, EKind::Read, [](C&) { return Num(RPC_MonitorGetTask()); }, "40"},
        {18, EKind::Admin, [](C& c) { return Num(RPC_MonitorSetTask(c.Context, 30)); }, "0"},
        {19, EKind::Admin, [](C& c) { return Num(RPC_ApplyAllRules(c.Context)); }, "0"},
        {20, EKind::Admin,
         [](C& c)
         {
             // The outputs only give the call somewhere to write. They are dropped, and the
             // returned number alone becomes the line that is compared.
             LONG flags = 0;
             char out[1025] = "";
             return Num(RPC_ApplyProcessRules(c.Context, "x", &flags, out));
         },
         "87"},
        {21, EKind::Admin, [](C& c) { return Num(RPC_ApplyExecRules(c.Context, NONE)); }, "0"},
        {22, EKind::ReadContext, [](C& c) { return Num(RPC_NotImplemented(c.Context, 0)); }, "120"},
        {23, EKind::Admin, [](C& c) { return Num(RPC_SaveAll(c.Context)); }, "0"},
        {24, EKind::Read, [](C&) { return Num(RPC_IsModified(0)); }, "0"},
        {25, EKind::AdminNoContext, [](C&) { return Num(RPC_ShowLogWindow()); }, "0"},
        {26, EKind::Admin, [](C& c) { return Num(RPC_MonitorSuspend(c.Context, NO_SUCH_PID)); },
         "6"},
        {27, EKind::Admin, [](C& c) { return Num(RPC_MonitorResume(c.Context, NO_SUCH_PID)); },
         "6"},
        {28, EKind::Admin,
         [](C& c) { return Num(RPC_TerminateProcess(c.Context, NO_SUCH_PID, "x")); }, "87"},
        {29, EKind::Read, [](C& c) { return Num(RPC_GetListCount(c.Binding, 10)); }, "0"},
        {30, EKind::Read,
         [](C& c)
         {
             LONG cursor[2] = {};
             char item[1024] = "";
             return Num(RPC_GetFirstListItem(c.Binding, 10, cursor, item));
         },
         "0"},
        {31, EKind::Read,
         [](C& c)
         {
             LONG cursor[2] = {};
             char item[1024] = "";
             return Num(RPC_GetNextListItem(c.Binding, 10, cursor, item));
         },
         "0"},
        {32, EKind::Read,
         [](C&)
         {
             LONG cursor[2] = {};
             char name[33] = "";
             return Num(RPC_GetFirstImageRule(NONE, cursor, name));
         },
         "1168"},
        {33, EKind::Read,
         [](C&)
         {
             LONG cursor[2] = {};
             char name[33] = "";
             return Num(RPC_GetNextImageRule(NONE, cursor, name));
         },
         "1168"},
        {34, EKind::Read,
         [](C&)
         {
             LONG cursor[2] = {};
             char line[261] = "";
             return Num(RPC_GetFirstCmdLine(NONE, cursor, line));
         },
         "1168"},
        {35, EKind::Read,
         [](C&)
         {
             LONG cursor[2] = {};
             char line[261] = "";
             return Num(RPC_GetNextCmdLine(NONE, cursor, line));
         },
         "1168"},
        {36, EKind::Admin, [](C& c) { return Num(RPC_RefreshProcessList(c.Context, 20)); }, "0"},
        {37, EKind::Admin, [](C& c) { return Num(RPC_ReloadProcessList(c.Context, 10)); }, "87"},
        {38, EKind::Admin,
         [](C& c) { return Num(RPC_RemoveFromList(c.Context, 10, 1, "x", FILETIME{})); }, "0"},
        {39, EKind::Read,
         [](C& c)
         {
             LONG found = 0;
             return Num(RPC_IsProcessInList(c.Binding, "x", &found));
         },
         "0"},
        {40, EKind::Read,
         [](C& c)
         {
             char text[1025] = "";
             return Num(RPC_GetProcessByPid(c.Binding, NO_SUCH_PID, 0, text));
         },
         "87"},
        {41, EKind::Admin,
         [](C& c) { return Num(RPC_AddRule(c.Context, "Added\t0\t0\t0\t\t\t\t0\t0")); }, "0"},
        {42, EKind::Admin,
         [](C& c)
         {
             // This call fails with 110, so no image is added. The later changes to the same file
             // therefore find nothing and answer 1168.
             LONG sum = 0;
             return Num(
                 RPC_AddProcImage(c.Context, "C:\\Tools\\none.exe\t0\t1\t0\t0\t0:0\t\v", &sum));
         },
         "110"},
        {43, EKind::ReadContext,
         [](C& c)
         {
             LONG e = 0, r = 0, m = 0;
             return Num(RPC_IsProcImage(c.Context, NONE, &e, &r, &m));
         },
         "0"},
        {44, EKind::Admin, [](C& c) { return Num(RPC_AddRuleToImage(c.Context, "Added", NONE)); },
         "1168"},
        {45, EKind::Admin, [](C& c) { return Num(RPC_AddCmdLineToImage(c.Context, "-v", NONE)); },
         "1168"},
        {46, EKind::Read,
         [](C&)
         {
             char text[1025] = "";
             return Num(RPC_GetProcImage(NONE, 0, text));
         },
         "87"},
        {47, EKind::Admin, [](C& c) { return Num(RPC_RemoveRule(c.Context, "Nobody")); }, "1168"},
        {48, EKind::Admin, [](C& c) { return Num(RPC_RemoveProcImage(c.Context, NONE)); }, "1168"},
        {49, EKind::Admin,
         [](C& c) { return Num(RPC_RemoveRuleFromImage(c.Context, "Added", NONE)); }, "1168"},
        {50, EKind::Admin, [](C& c) { return Num(RPC_RemoveCmdLineFromImage(c.Context, NONE)); },
         "1168"},
        {51, EKind::Admin,
         [](C& c)
         { return Num(RPC_UpdateImage(c.Context, "C:\\Tools\\none.exe\t0\t1\t0\t0\t0:0\t\v")); },
         "1168"},
        {52, EKind::Admin,
         [](C& c)
         {
             LONG sum = 0;
             return Num(RPC_UpdateChecksum(c.Context, NONE, &sum));
         },
         "1168"},
        {53, EKind::Admin,
         [](C& c) { return Num(RPC_UpdateRule(c.Context, "Nobody\t0\t0\t0\t\t\t\t0\t0")); },
         "1168"},
        {54, EKind::Admin, [](C& c) { return Num(RPC_RenameRule(c.Context, "Nobody", "Other")); },
         "1168"},
    };
}

// Who the client is when it makes its calls. Anonymous and Reader expect the same answers, and so
// do LevelOne and TakenOver, which are refused everything although both hold a context.
enum class ELevel
{
    NoLogin,
    LevelOne,
    Anonymous,
    Reader,
    Administrator,
    TakenOver,
};

// Derives the expected line from the kind of procedure and the caller, so the table needs just one
// answer per row. For a reader, procedure 17 gives its own result "40", procedure 19 gives "5"
// through the context, and procedure 25, which has none, gives "fault 5".
std::string ExpectedLine(const CAccessCase& c, ELevel level)
{
    const bool reads = c.Kind == EKind::Read || c.Kind == EKind::ReadContext;
    const bool readLogin = level == ELevel::Anonymous || level == ELevel::Reader;
    if (level == ELevel::Administrator || (reads && readLogin))
        return c.AdminResult;
    // Has to be decided before the general denial below. The stub raises this fault in the client
    // itself, so the call never reaches the server and no access-denied line is expected for it.
    if (level == ELevel::NoLogin && (c.Kind == EKind::Admin || c.Kind == EKind::ReadContext))
        return FAULT_NO_CONTEXT; // the stub has no connection to send it on
    // A refusal through a context is an ordinary returned result; without one, or where only the
    // connection's login is looked at, it arrives as a fault.
    return c.Kind == EKind::Admin ? DENIED : FAULT_DENIED;
}

class AccessOfProcedures : public CProceduresFixture
{
  protected:
    void SetUp() override
    {
        CProceduresFixture::SetUp();
        // A fatal failure inside the base SetUp leaves only that function, so it must be asked for
        // here before services are started on a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartServices());
        // Nothing unsaved, for every level alike.
        ASSERT_TRUE(m_users->Save());
    }

    // Makes all the calls of the table from one client with the given login and compares the
    // answers row by row. The user is needed only for the log lines of refused changes, and
    // beforeCalls runs once the client is logged in but has not called yet.
    void Check(ELevel level, const CClientLogin& login, const char* user,
               const std::function<void()>& beforeCalls = {})
    {
        const std::vector<CAccessCase> cases = Cases();
        std::vector<ClientCall> calls;
        for (const CAccessCase& c : cases)
            calls.push_back(c.Call);
        const std::vector<std::string> lines = RunClient(login, calls, beforeCalls);
        // Answers are matched to rows by position, so calls must keep the order of the table.
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const CAccessCase& c = cases[i];
            EXPECT_EQ(ExpectedLine(c, level), lines[i]) << "procedure " << c.Number;
            // A change refused through its context names the procedure and the caller.
            if (c.Kind == EKind::Admin && ExpectedLine(c, level) == DENIED)
            {
                // Exactly one line, since the table calls each procedure once. It is looked for
                // only where the answer is "5"; a fault is not checked against the log here.
                EXPECT_EQ(1, m_log.Count(std::string(GetProcedureName(c.Number)) +
                                         ": Access denied. user='" + user +
                                         "', app='Console', host='CLIENTPC'"))
                    << "procedure " << c.Number;
            }
        }
    }
};

TEST_F(AccessOfProcedures, TheTableCoversProcedures17To54)
{
    const std::vector<CAccessCase> cases = Cases();
    // Both ends count: 54 - 17 + 1 = 38. Together with the loop, which wants 17 + i at place i,
    // this rules out gaps, duplicates and rows out of order.
    ASSERT_EQ(38u, cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(17 + i, cases[i].Number);
}

TEST_F(AccessOfProcedures, WithoutALogin)
{
    // The user stays empty because it is never compared: without a login the changes end in the
    // stub's fault, so no row expects a denial line.
    Check(ELevel::NoLogin, NO_LOGIN, "");
}

TEST_F(AccessOfProcedures, ALoginOfLevelOne)
{
    // Without this the same anonymous login would be a read login, as the next test expects.
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    Check(ELevel::LevelOne, ANONYMOUS, "");
}

TEST_F(AccessOfProcedures, AnAnonymousReader)
{
    Check(ELevel::Anonymous, ANONYMOUS, "");
}

TEST_F(AccessOfProcedures, AReader)
{
    Check(ELevel::Reader, READER, "reader");
    // Nothing was changed.
    EXPECT_EQ(MONITOR_NOT_CONFIGURED, m_monitor->GetMonitorTask());
    EXPECT_EQ(0, m_monitor->GetListCount(LIST_ID_RULES));
    // Procedure 25 was refused before it could open the window.
    EXPECT_EQ(0, m_logWindowShown);
}

TEST_F(AccessOfProcedures, TheAdministrator)
{
    Check(ELevel::Administrator, ADMIN, "admin");
    // The task given to procedure 18 is still in force after all the later calls.
    EXPECT_EQ(MONITOR_ONLY, m_monitor->GetMonitorTask());
    // The one rule is "Added" from procedure 41, which none of the later rows removes.
    EXPECT_EQ(1, m_monitor->GetListCount(LIST_ID_RULES));
    EXPECT_EQ(1, m_logWindowShown);
}

TEST_F(AccessOfProcedures, AnAdministratorWhoseConnectionWasTakenOver)
{
    const RPC_BINDING_HANDLE other = NewClient();
    CLIENT_CONTEXT_HANDLE second;
    // The take-over is made from this process after the client has logged in as administrator. The
    // client then calls with a context that was valid when it got it but has since lost its
    // rights. Its log lines must still name "admin", the user of the old context.
    Check(ELevel::TakenOver, ADMIN, "admin",
          [&] { ASSERT_EQ(0, Connect(other, second, "admin2", "other", 0, 1)); });
    // Neither the new rule nor the log window came through, although the same calls succeed for an
    // administrator who is still connected.
    EXPECT_EQ(0, m_monitor->GetListCount(LIST_ID_RULES));
    EXPECT_EQ(0, m_logWindowShown);
    // This context belongs to the test and not to the client process, so it is closed here. It had
    // to stay open while the client was calling.
    RPC_Disconnect(second);
}
} // namespace
