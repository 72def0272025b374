// Logins over real sockets: levels, anonymous logins, read-only demotion, the single
// administrator with take-over, the connection limit, and the access checks of the calls.
#include "RpcServerFixture.h"

#include <functional>

namespace
{
// Drives logins and calls through real client stubs against a server that is started anew for each
// test. Clients log in through Connect, and the tests then compare three views of the outcome:
// what the client got back, what the server counts as connections, handles and administrator, and
// what the log says. A denial reaches the client in two forms: calls that carry a context return
// 5, while the others raise the code, which CodeOf catches. Calls without a binding argument go
// out on the implicit binding, so the order in which it is set matters.
class LoginTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        StartServer();
    }
};

struct CLoginCase
{
    const char* Name;
    const char* User;
    const char* Password;
    LONG ReadOnly;
    int AllowAnonymousRead; // -1: value missing
    LONG Result;
    LONG Level;
    // Whether the login becomes the server's administrator context. It is false for an
    // administrator who logs in read-only, because that login ends at level 2 like a reader's.
    bool Admin;
};

TEST_F(LoginTest, LoginTable)
{
    // The two lengths on either side of the limit. The name of 31 characters is accepted as a name
    // and fails as an unknown user with 5; the one of 32 is refused as a parameter with 87.
    const std::string u31(31, 'u'), u32(32, 'u');
    const CLoginCase cases[] = {
        {"administrator", "admin", "secret", 0, -1, 0, 3, true},
        {"name in other case", "ADMIN", "secret", 0, -1, 0, 3, true},
        {"administrator read-only", "admin", "secret", 1, -1, 0, 2, false},
        {"reader", "reader", "rpw", 0, -1, 0, 2, false},
        {"reader read-only", "reader", "rpw", 1, -1, 0, 2, false},
        {"wrong password", "admin", "Secret", 0, -1, 5, 0, false},
        {"unknown user", "nobody", "x", 0, -1, 5, 0, false},
        {"31-character name", u31.c_str(), "x", 0, -1, 5, 0, false},
        {"32-character name", u32.c_str(), "x", 0, -1, 87, 0, false},
        {"32-character password", "admin", u32.c_str(), 0, -1, 87, 0, false},
        {"anonymous, value missing", "", "", 0, -1, 0, 2, false},
        {"anonymous, value 1", "", "", 0, 1, 0, 2, false},
        {"anonymous, value 0", "", "", 0, 0, 0, 1, false},
    };
    for (const CLoginCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The setting outlives a login, so it is put in place for every row, and -1 deletes what
        // an earlier row may have left.
        if (c.AllowAnonymousRead < 0)
            ProductValue::AllowAnonymousRead.Delete();
        else
            ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(c.AllowAnonymousRead));
        const RPC_BINDING_HANDLE client = NewClient();
        CLIENT_CONTEXT_HANDLE ctx;
        LONG level = 0;
        EXPECT_EQ(c.Result, Connect(client, ctx, c.User, c.Password, c.ReadOnly, 0, &level));
        // A context exists exactly when the login succeeded; a refused login must not leave one
        // that the client would have to close.
        EXPECT_EQ(c.Result == 0, ctx != nullptr);
        if (c.Result == 0)
        {
            EXPECT_EQ(c.Level, level);
            EXPECT_EQ(c.Admin, Server().GetAdminContext() != nullptr);
            EXPECT_EQ(1, Server().GetConnectionCount());
            RPC_Disconnect(ctx);
            EXPECT_FALSE(ctx);
        }
        // Checked for refused logins too: they must neither count as a connection nor leave an
        // administrator behind, or the next row would start from a wrong state.
        EXPECT_EQ(0, Server().GetConnectionCount());
        EXPECT_EQ(nullptr, Server().GetAdminContext());
    }
    // No line of the log carries a password.
    for (const std::string& line : m_log.Lines())
    {
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
        EXPECT_EQ(std::string::npos, line.find("rpw")) << line;
    }
    // Two rows log in as reader, one asking for read-only and one not. Both end at level 2 and
    // both are the only connection at that moment, so the same line appears twice.
    EXPECT_EQ(2, m_log.Count("New client: user=reader, app=Quillorvane, host=MYPC, level=2, "
                             "connection_count=1"));
}

TEST_F(LoginTest, ApplicationOrHostOf32CharactersIsRefused)
{
    // One character over the longest accepted length. The two calls pass it once as the
    // application and once as the host, with valid credentials, so the 87 can only come from the
    // length.
    const std::string n32(32, 'n');
    CLIENT_CONTEXT_HANDLE ctx;
    EXPECT_EQ(87, Connect(NewClient(), ctx, "admin", "secret", 0, 0, nullptr, nullptr, n32.c_str(),
                          "MYPC"));
    EXPECT_EQ(87, Connect(NewClient(), ctx, "admin", "secret", 0, 0, nullptr, nullptr, "app",
                          n32.c_str()));
    EXPECT_FALSE(ctx);
}

TEST_F(LoginTest, SecondAdministratorGets183WithTheNameThenTakesOver)
{
    CLIENT_CONTEXT_HANDLE first, second;
    const RPC_BINDING_HANDLE c1 = NewClient(), c2 = NewClient();
    ASSERT_EQ(0, Connect(c1, first, "admin", "secret"));
    // Filled beforehand, so that the name found afterwards is known to have been written by the
    // refused call.
    char adminName[32] = "x";
    // Correct credentials are not enough while another administrator is connected. Without the
    // take-over flag the answer is 183, the holder's name comes back, and the first connection
    // stays as it was.
    EXPECT_EQ(183, Connect(c2, second, "admin2", "other", 0, 0, nullptr, adminName));
    EXPECT_STREQ("admin", adminName);
    EXPECT_FALSE(second);
    EXPECT_EQ(1, Server().GetConnectionCount());

    // The first administrator watches processes; the take-over ends its long call.
    ASSERT_EQ(0, RPC_ProcMonConnect(first));
    std::thread loop([&] { RPC_MonitorProcesses(first, 5); });
    // The first callback reports the start, so the long call is known to be running inside the
    // server. A take-over before that point would not show that a waiting call gets ended.
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));

    LONG level = 0;
    // The 1 before the level pointer asks for the take-over. The login uses the same client that
    // was refused above.
    ASSERT_EQ(0, Connect(c2, second, "admin2", "other", 0, 1, &level));
    EXPECT_EQ(3, level);
    loop.join(); // returned: the subscription was closed
    // The new administrator replaces the old one in the count: it is 1 before and after, never 2.
    EXPECT_EQ(1, Server().GetConnectionCount());
    ASSERT_TRUE(Server().GetAdminContext());
    EXPECT_EQ("admin2", Server().GetAdminContext()->GetUser());
    EXPECT_EQ(0u, m_publisher.PmClients());
    EXPECT_EQ(1, m_log.Count("Admin context destroyed: context="));

    // The old handle still reaches the server, which answers with the access error.
    EXPECT_EQ(5, RPC_SaveAll(first));
    EXPECT_EQ(5, RPC_ProcMonConnect(first));
    EXPECT_EQ(1, m_log.Count("RPC_SaveAll: Access denied. user='admin', app='Quillorvane', "
                             "host='MYPC'"));
    EXPECT_EQ(0, RPC_SaveAll(second)); // admitted

    // Closing the old handle frees it without touching the count.
    RPC_Disconnect(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(1, Server().GetConnectionCount());
    // Handles and connections are counted apart. The taken-over context had already left the
    // connection count, but its handle lives until the client closes it, so closing it leaves one
    // handle, the second administrator's.
    EXPECT_EQ(1u, Server().GetHandleCount());
    RPC_Disconnect(second);
    EXPECT_EQ(0, Server().GetConnectionCount());
    EXPECT_EQ(0u, Server().GetHandleCount());
}

TEST_F(LoginTest, FifthReaderGets71AndAnAdministratorStillGetsIn)
{
    CLIENT_CONTEXT_HANDLE readers[5];
    // Even places log in anonymously and odd ones as reader, which shows that both kinds fill the
    // same limit of four.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, Connect(NewClient(), readers[i], i % 2 ? "reader" : "", i % 2 ? "rpw" : ""));
    // readers[4] stays null after a refusal, so the same variable can be used again for the later
    // attempts.
    EXPECT_EQ(71, Connect(NewClient(), readers[4], "", ""));
    EXPECT_EQ(71, Connect(NewClient(), readers[4], "admin", "secret", 1)); // read-only admin
    EXPECT_EQ(2, m_log.Count("Maximum number of 'Read' connections reached!"));
    CLIENT_CONTEXT_HANDLE admin;
    // A full administrator is let in above the limit, which brings the count to five.
    ASSERT_EQ(0, Connect(NewClient(), admin, "admin", "secret"));
    EXPECT_EQ(5, Server().GetConnectionCount());
    EXPECT_EQ(1, m_log.Count("connection_count=5"));

    RPC_Disconnect(readers[0]);
    EXPECT_EQ(4, Server().GetConnectionCount());
    // Three readers and the administrator make four, so another read login is still refused. Once
    // the administrator leaves, three remain and the same login succeeds as the fourth.
    EXPECT_EQ(71, Connect(NewClient(), readers[4], "", "")); // the admin counts too
    RPC_Disconnect(admin);
    EXPECT_EQ(3, Server().GetConnectionCount());
    ASSERT_EQ(0, Connect(NewClient(), readers[4], "", ""));
    EXPECT_EQ(4, Server().GetConnectionCount());
}

TEST_F(LoginTest, CallsPassTheAccessTable)
{
    const RPC_BINDING_HANDLE nobody = NewClient();
    // Without a login only procedures 0 to 7 answer.
    ProtectionService_SetImplicitBinding(nobody);
    EXPECT_EQ(0, RPC_Ping());
    EXPECT_EQ(0, RPC_PingExplicit(nobody));
    // The call carries no context through which a result could be refused, so the denial arrives
    // as the run time's code and CodeOf has to catch it.
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([] { RPC_GetUserCount(); }));
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([&] { RPC_GetListCount(nobody, 20); }));

    // A level-1 anonymous login reads nothing either.
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    CLIENT_CONTEXT_HANDLE none;
    // The login is made on the binding that is also the implicit one, so the next call without
    // arguments is judged by this level-1 login and no longer by the missing one.
    ASSERT_EQ(0, Connect(nobody, none, "", ""));
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([] { RPC_GetUserCount(); }));
    EXPECT_EQ(5, RPC_ProcMonConnect(none));
    RPC_Disconnect(none);

    // A read login reads, but changes and browsing are the administrator's.
    const RPC_BINDING_HANDLE readerClient = NewClient();
    CLIENT_CONTEXT_HANDLE reader;
    ASSERT_EQ(0, Connect(readerClient, reader, "reader", "rpw"));
    EXPECT_EQ(3, RPC_GetUserCount());
    EXPECT_EQ(0, RPC_GetListCount(readerClient, 20));
    EXPECT_EQ(5, RPC_SaveAll(reader));
    EXPECT_EQ(5, RPC_AddRule(reader, "rule"));
    EXPECT_EQ(1, m_log.Count("RPC_AddRule: Access denied. user='reader', app='Quillorvane', "
                             "host='MYPC'"));
    char drives[32] = "";
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([&] { RPC_GetFixedDrives(drives); }));
    EXPECT_EQ(5, RPC_FileMonConnect(reader, 1, 0, ""));

    // The administrator gets past every check.
    const RPC_BINDING_HANDLE adminClient = NewClient();
    CLIENT_CONTEXT_HANDLE admin;
    ASSERT_EQ(0, Connect(adminClient, admin, "admin", "secret"));
    EXPECT_EQ(0, RPC_SaveAll(admin));
    EXPECT_EQ(0, RPC_GetFixedDrives(drives));
    // Another client's administrator login does not open the reader's association.
    ProtectionService_SetImplicitBinding(readerClient);
    EXPECT_EQ(ERROR_ACCESS_DENIED, CodeOf([&] { RPC_GetFixedDrives(drives); }));
    RPC_Disconnect(reader);
    RPC_Disconnect(admin);
}

TEST_F(LoginTest, VersionsAndSystem)
{
    const RPC_BINDING_HANDLE client = NewClient();
    // The first four start at -1 because 0 is among the expected values, and an output left
    // unwritten would otherwise look right.
    LONG v[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    EXPECT_EQ(0, RPC_GetVersion(client, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]));
    EXPECT_EQ((std::vector<LONG>{1, 1, 0, 11, 1, 1, 0, 15}), std::vector<LONG>(v, v + 8));
    // The minor version may well be 0, so it starts at -1 to show that the call filled it in.
    LONG major = 0, minor = -1, build = -1, platform = 0;
    EXPECT_EQ(1, RPC_GetOsVersion(client, &major, &minor, &build, &platform));
    EXPECT_GT(major, 0);
    EXPECT_GE(minor, 0);
    EXPECT_EQ(2, platform);
}

TEST_F(LoginTest, DisconnectOfNoContextOrAnUnknownOneChangesNothing)
{
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(NewClient(), ctx, "reader", "rpw"));
    RPC_SERVER_CONTEXT none = nullptr;
    // Called on the server object itself, without a client stub in between, so that the null and
    // the made-up context arrive exactly as given.
    Server().RPC_Disconnect(none);
    EXPECT_EQ(1, m_log.Count("Cannot close a NULL context."));
    RPC_SERVER_CONTEXT unknown = reinterpret_cast<RPC_SERVER_CONTEXT>(uintptr_t(999999));
    Server().RPC_Disconnect(unknown);
    // An unknown context is not set to null as a closed one is, and the reader's real connection
    // stays counted.
    EXPECT_EQ(reinterpret_cast<RPC_SERVER_CONTEXT>(uintptr_t(999999)), unknown);
    EXPECT_EQ(1, Server().GetConnectionCount());
    // A null context is answered as a bad parameter, 87, and not as a denial, 5.
    EXPECT_EQ(87, Server().CheckAdminAccess(nullptr, "RPC_AddRule"));
    RPC_Disconnect(ctx);
}

// Every kind of procedure called at every level: the call gate answers the levels below
// the kind's with the access error (and its WARNING line naming the procedure), and lets
// the others through to the procedure, whatever that then answers.
TEST_F(LoginTest, ACallAtEachLevelGetsTheAnswerOfItsKind)
{
    // The order carries meaning: the values are compared with < against a row's lowest level and
    // also index the callers. LEVELS is the number of entries, not a level.
    enum ELevel
    {
        NO_LOGIN,
        NO_ACCESS,
        READ,
        ADMIN,
        LEVELS
    };
    struct CCaller
    {
        RPC_BINDING_HANDLE binding;
        CLIENT_CONTEXT_HANDLE ctx;
    };
    // One client for each level, because a login opens only the association it was made on.
    // Sharing a client would let a higher login answer for a lower one.
    CCaller callers[LEVELS];
    callers[NO_LOGIN].binding = NewClient();
    // Must come before the anonymous login below, which gets level 1 only while this value is 0;
    // with 1, or with no value, it would be a read login.
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    callers[NO_ACCESS].binding = NewClient();
    ASSERT_EQ(0, Connect(callers[NO_ACCESS].binding, callers[NO_ACCESS].ctx, "", ""));
    callers[READ].binding = NewClient();
    ASSERT_EQ(0, Connect(callers[READ].binding, callers[READ].ctx, "reader", "rpw"));
    callers[ADMIN].binding = NewClient();
    ASSERT_EQ(0, Connect(callers[ADMIN].binding, callers[ADMIN].ctx, "admin", "secret"));

    // What a call comes back with: the run time's code (0 when it returned) and its result.
    struct CAnswer
    {
        RPC_STATUS code;
        LONG result;
    };
    using Call = std::function<CAnswer(CCaller&)>;
    // Turns a call that returns a number into one that gives both parts of the answer. If the call
    // raises, the assignment never happens and the result stays at -1 next to the code.
    auto plain = [](std::function<LONG(CCaller&)> f) -> Call
    {
        return [f](CCaller& c)
        {
            LONG result = -1;
            const RPC_STATUS code = CodeOf([&] { result = f(c); });
            return CAnswer{code, result};
        };
    };
    char drives[32] = "";
    LONG out = 0;
    struct
    {
        const char* name;
        ELevel lowest; // the lowest level that gets through
        // Decides two things: the row is skipped where there is no login, and a denial is expected
        // as a returned result instead of a raised code.
        bool needsContext;
        Call call;
    } const rows[] = {
        {"RPC_Ping", NO_LOGIN, false, plain([](CCaller&) { return RPC_Ping(); })},
        {"RPC_PingExplicit", NO_LOGIN, false,
         plain([](CCaller& c) { return RPC_PingExplicit(c.binding); })},
        {"RPC_MonitorGetTask", READ, false, plain([](CCaller&) { return RPC_MonitorGetTask(); })},
        {"RPC_GetListCount", READ, false,
         plain([](CCaller& c) { return RPC_GetListCount(c.binding, 20); })},
        {"RPC_GetUserCount", READ, false, plain([](CCaller&) { return RPC_GetUserCount(); })},
        {"RPC_GetLoginOptions", READ, false,
         plain([&](CCaller&) { return RPC_GetLoginOptions(&out); })},
        // The review rewrites its state and the list; the signer's file is read as root.
        {"RPC_IsPendingReviewNeeded", ADMIN, false,
         plain([](CCaller& c) { return RPC_IsPendingReviewNeeded(c.binding, 0); })},
        {"RPC_EnumPendingFiles", ADMIN, false,
         plain([](CCaller&) { return RPC_EnumPendingFiles(0); })},
        {"RPC_GetCertFromImage", ADMIN, false,
         plain(
             [](CCaller&)
             {
                 char signer[1024];
                 return RPC_GetCertFromImage("C:\\none.exe", signer);
             })},
        {"RPC_AddRule", ADMIN, true,
         plain([](CCaller& c) { return RPC_AddRule(c.ctx, "bad[name]"); })},
        {"RPC_SetEmailNotifyFlags", ADMIN, true,
         plain([](CCaller& c) { return RPC_SetEmailNotifyFlags(c.ctx, 0); })},
        {"RPC_GetFixedDrives", ADMIN, false,
         plain([&](CCaller&) { return RPC_GetFixedDrives(drives); })},
        {"RPC_DebugStringLength", ADMIN, false,
         plain([](CCaller&) { return RPC_DebugStringLength("four"); })},
    };
    for (const auto& row : rows)
        for (int level = NO_LOGIN; level < LEVELS; ++level)
        {
            if (row.needsContext && level == NO_LOGIN)
                continue; // no context to call with
            SCOPED_TRACE(std::string(row.name) + " at level " + std::to_string(level));
            CCaller& caller = callers[level];
            // Many rows call without a binding argument, so the implicit binding has to follow the
            // caller before each call.
            ProtectionService_SetImplicitBinding(caller.binding);
            const std::string denial = std::string(row.name) + ": Access denied.";
            // Denials of the same procedure add up over the levels, so only the difference counts.
            // For RPC_AddRule the count goes from 0 to 1 at NO_ACCESS and to 2 at READ, and stays
            // at 2 for ADMIN.
            const int before = m_log.Count(denial);
            const CAnswer answer = row.call(caller);
            // With READ as the lowest level, NO_LOGIN and NO_ACCESS are denied, while READ and
            // ADMIN get through.
            const bool denied = level < row.lowest;
            EXPECT_EQ(m_log.Count(denial), before + (denied ? 1 : 0));
            if (denied && row.needsContext)
            {
                EXPECT_EQ(answer.code, RPC_S_OK);
                EXPECT_EQ(answer.result, ERROR_ACCESS_DENIED);
            }
            else if (denied)
            {
                EXPECT_EQ(answer.code, static_cast<RPC_STATUS>(ERROR_ACCESS_DENIED));
            }
            else
            {
                EXPECT_EQ(answer.code, RPC_S_OK);
                // The row may still fail for reasons of its own, such as a file that does not
                // exist; only the access error would show that the gate held it back.
                EXPECT_NE(answer.result, ERROR_ACCESS_DENIED);
            }
        }
    // Starts at NO_ACCESS because the caller without a login has no context to close.
    for (int level = NO_ACCESS; level < LEVELS; ++level)
        RPC_Disconnect(callers[level].ctx);
}
} // namespace
