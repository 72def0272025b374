// The console's automatic local login: an empty password on the local channel logs in an
// administrator of this machine (by its peer credentials) at its own level, whatever name it
// gives; nobody else, and never over TCP.
#include "FileText.h"
#include "RpcServerFixture.h"

#include <sstream>

namespace
{
// Runs one table of logins against a server that listens on the local channel and on a TCP port.
// For each row the test sets or removes the group setting, then Login connects either from this
// process or from a forked child under another user, asks for a login and closes it again. A
// child's result and level come back through a pipe, so both ways end in the same comparison.
// Because Login disconnects before it returns, the server must count no connections after a row.
class LocalLoginTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        m_port = FreeTcpPort();
        StartServer(m_port);
    }

    struct CResult
    {
        // No row expects -1, so a login that never ran, or whose result was lost on the way from
        // the child, fails its row.
        LONG Result = -1;
        LONG Level = 0;
    };
    // Logs in as the test (root) or as nobody, then disconnects.
    CResult Login(bool asNobody, bool tcp, const char* user, const char* password, LONG readOnly)
    {
        auto connect = [&]
        {
            CResult r;
            // Port 0 selects the local channel; the port picked in SetUp selects TCP.
            const RPC_BINDING_HANDLE client = NewClient(tcp ? m_port : 0);
            CLIENT_CONTEXT_HANDLE ctx;
            r.Result = Connect(client, ctx, user, password, readOnly, 0, &r.Level);
            if (ctx)
                RPC_Disconnect(ctx);
            return r;
        };
        if (!asNobody)
            return connect();
        int p[2];
        if (pipe(p) != 0)
            return {};
        const pid_t child = ForkNobodyChild(
            [&]
            {
                const CResult r = connect();
                return write(p[1], &r, sizeof r) == sizeof r ? 0 : 1;
            });
        // The parent gives up its write end before it reads. Otherwise a child that died without
        // writing would leave the read waiting forever instead of meeting the end of the pipe.
        close(p[1]);
        CResult r;
        // A short read may have filled part of the struct, so it is reset to the -1 result.
        if (read(p[0], &r, sizeof r) != sizeof r)
            r = CResult{};
        close(p[0]);
        EXPECT_EQ(WaitChild(child), 0);
        return r;
    }

    // Takes the setting out of the machine's settings file: its default holds.
    void Unset(const std::string& name)
    {
        const std::string path = MachinePath("machine.conf");
        std::istringstream in(ReadFileText(path));
        std::string kept, line;
        while (std::getline(in, line))
            if (line.find(name) == std::string::npos)
                kept += line + "\n";
        WriteFileText(path, kept);
        ASSERT_EQ(GetMachineSetting(name, "unset"), "unset");
    }

    USHORT m_port = 0;
};

TEST_F(LocalLoginTest, OnlyAnAdministratorOfTheMachineIsLoggedInWithoutAPasswordAtItsOwnLevel)
{
    struct Case
    {
        const char* Name;
        bool Nobody;
        bool Tcp;
        const char* Group; // "AdministratorsGroup"; nullptr: not set
        const char* User;
        const char* Password;
        LONG ReadOnly;
        LONG Result;
        LONG Level;
    };
    const Case cases[] = {
        {"root as an administrator", false, false, nullptr, "admin", "", 0, 0, 3},
        {"root under a reader's name", false, false, nullptr, "reader", "", 0, 0, 3},
        {"root under a name of no user", false, false, nullptr, "someone", "", 0, 0, 3},
        {"root, read-only", false, false, nullptr, "admin", "", 1, 0, 2},
        {"root with a wrong password", false, false, nullptr, "admin", "wrong", 0, 5, 0},
        {"root over TCP", false, true, nullptr, "admin", "", 0, 5, 0},
        {"another user", true, false, nullptr, "admin", "", 0, 5, 0},
        {"another user, the group empty", true, false, "", "admin", "", 0, 5, 0},
        {"another user outside the group", true, false, "sudo", "admin", "", 0, 5, 0},
        {"a member of the group", true, false, "nogroup", "admin", "", 0, 0, 3},
        {"a member under a reader's name", true, false, "nogroup", "reader", "", 0, 0, 3},
        {"another user with the password", true, false, nullptr, "reader", "rpw", 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // nullptr and an empty string are different cases: the first takes the line out of the
        // file, the second stores an empty value.
        if (c.Group)
            ASSERT_TRUE(SetMachineSetting("AdministratorsGroup", c.Group));
        else
            Unset("AdministratorsGroup");
        const CResult r = Login(c.Nobody, c.Tcp, c.User, c.Password, c.ReadOnly);
        EXPECT_EQ(r.Result, c.Result);
        // The level is compared for successful logins only; the 0 in the refused rows is a filler.
        if (c.Result == 0)
        {
            EXPECT_EQ(r.Level, c.Level);
        }
        EXPECT_EQ(Server().GetConnectionCount(), 0);
    }
}
} // namespace
