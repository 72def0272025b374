// The library's account functions on the system's real account database: the service
// account and membership of the Linux group that stands for Administrators. Needs root and
// the shadow tools; every account and group it makes is removed again.
#include "ChildProcess.h"
#include "TempMachine.h"

#include "libs/brennuk/Brennuk.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/Accounts.h"
#include "platform/process/AccountsDatabase.h"
#include "platform/registry/Sid.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

namespace
{
constexpr const char* ACCOUNT = "sdm_iuser_account";

bool Exists(const char* name)
{
    std::string sid;
    return LookupAccountName(name, sid);
}

class CAccountsLive : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to change accounts";
        for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/groupadd",
                                 "/usr/sbin/groupdel", "/usr/sbin/chpasswd", "/usr/bin/gpasswd"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is missing";
        m_group = "qvadm" + std::to_string(getpid());
        ASSERT_EQ(RunAccountTool({"/usr/sbin/groupadd", m_group}), 0);
        m_madeGroup = true;
        ASSERT_TRUE(SetMachineSetting("AdministratorsGroup", m_group));
    }
    void TearDown() override
    {
        // Only the test that makes the service account removes it (tests run side by side).
        if (m_makesAccount && Exists(ACCOUNT))
            RunAccountTool({"/usr/sbin/userdel", ACCOUNT});
        if (m_madeGroup)
        {
            RunAccountTool({"/usr/bin/gpasswd", "-d", "nobody", m_group});
            RunAccountTool({"/usr/sbin/groupdel", m_group});
        }
    }

    CTempMachine m_machine;
    std::string m_group;
    bool m_madeGroup = false;
    bool m_makesAccount = false;
};
} // namespace

TEST_F(CAccountsLive, ServiceAccountIsMadeWithoutAdministratorRightsAndDeletedOnlyByItsMaker)
{
    if (Exists(ACCOUNT))
        GTEST_SKIP() << ACCOUNT << " exists on this machine already";
    m_makesAccount = true;
    ASSERT_EQ(CreateSDMAccount(u""), 0); // password too short
    EXPECT_FALSE(Exists(ACCOUNT));
    ASSERT_EQ(CreateSDMAccount(u"A long pass phrase"), 1);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED); // no account rights here
    std::string sid;
    ASSERT_TRUE(LookupAccountName("SDM_IUSER_ACCOUNT", sid));
    EXPECT_TRUE(IsAliasMember(SID_BUILTIN_USERS, sid));
    EXPECT_FALSE(IsAliasMember(SID_BUILTIN_ADMINISTRATORS, sid));
    passwd* pw = getpwnam(ACCOUNT);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
    spwd* sp = getspnam(ACCOUNT);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->sp_pwdp[0], '$'); // a hash, never the clear text
    // Made again: it is the library's own, so that is fine.
    EXPECT_EQ(CreateSDMAccount(u"A long pass phrase"), 1);

    EXPECT_EQ(DeleteSDMAccount("nobody"), 0);
    EXPECT_TRUE(Exists("nobody"));
    EXPECT_EQ(DeleteSDMAccount(ACCOUNT), 1);
    EXPECT_FALSE(Exists(ACCOUNT));

    // An account of that name that the library did not make is left alone.
    ASSERT_EQ(RunAccountTool({"/usr/sbin/useradd", "--system", "--no-create-home", ACCOUNT}), 0);
    EXPECT_EQ(CreateSDMAccount(u"A long pass phrase"), 0);
    EXPECT_EQ(DeleteSDMAccount(ACCOUNT), 0);
    EXPECT_TRUE(Exists(ACCOUNT));
}

TEST_F(CAccountsLive, AdministratorMembershipChangesThroughTheGroup)
{
    const std::string nobody = GetUserSid(NOBODY);
    char text[256] = "untouched";
    ASSERT_EQ(AddRemoveLocalAdmin("nobody", 1, text, sizeof(text)), 1);
    EXPECT_TRUE(IsAliasMember(SID_BUILTIN_ADMINISTRATORS, nobody));
    EXPECT_EQ(AddRemoveLocalAdmin("nobody", 1, text, sizeof(text)), 1); // already one
    // Membership is no administrator's token: only root's processes hold one.
    EXPECT_EQ(RunNobodyChild([] { return IsMemberOfLocalAdminGroup(); }), 0);
    ASSERT_EQ(AddRemoveLocalAdmin("nobody", 0, text, sizeof(text)), 1);
    EXPECT_FALSE(IsAliasMember(SID_BUILTIN_ADMINISTRATORS, nobody));

    SidBytes sid;
    ASSERT_TRUE(SidFromText(nobody, sid));
    EXPECT_EQ(AddToLocalAdminGrp(sid.data()), 1);
    EXPECT_TRUE(IsAliasMember(SID_BUILTIN_ADMINISTRATORS, nobody));
    ASSERT_TRUE(SidFromText(GetGroupSid(NOBODY), sid));
    BK32ClearErrorBuffer();
    EXPECT_EQ(AddToLocalAdminGrp(sid.data()), 0); // a group cannot be a member
    EXPECT_EQ(std::string(BK32GetLastError()),
              "\nError: NetLocalGroupAddMembers::ERROR_INVALID_MEMBER 1388!\n");

    EXPECT_EQ(AddRemoveLocalAdmin("no-such-user-here", 1, text, 128), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(AddRemoveLocalAdmin("no-such-user-here", 1, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "LookupAccountName Error # 1332");
}
