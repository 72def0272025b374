// Group SIDs, the well-known names, tokens and privileges of processes.
#include "ChildProcess.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/process/Accounts.h"
#include "platform/process/AccountsToken.h"

#include <gtest/gtest.h>
#include <linux/capability.h>

TEST(AccountsTokens, GroupsHaveSidsApartFromUsers)
{
    CTempMachine machine;
    const std::string prefix = GetMachineSid();
    // A group's last number is 1073741824 plus its gid, so gid 100 gives 1073741924. This offset
    // keeps a group apart from a user with the same number.
    EXPECT_EQ(GetGroupSid(0), prefix + "-1073741824");
    EXPECT_EQ(GetGroupSid(100), prefix + "-1073741924");
    struct Row
    {
        std::string sid;
        bool user;
        bool group;
        unsigned id;
    } rows[] = {
        {GetUserSid(NOBODY), true, false, NOBODY},
        {GetGroupSid(NOBODY), false, true, NOBODY},
        {GetGroupSid(0), false, true, 0},
        {"S-1-5-32-544", false, false, 0},
        {"S-1-5-21-1-2-3-1073741924", false, false, 0}, // another machine's group
    };
    for (const auto& r : rows)
    {
        // Both start at 1 because one row expects gid 0: a conversion that reported success
        // without storing anything would otherwise pass.
        uid_t uid = 1;
        gid_t gid = 1;
        // Each SID is tried as a user and as a group, so NOBODY, used here as uid and gid, must
        // answer to just one of them. The last two rows answer to neither.
        EXPECT_EQ(GetUidFromSid(r.sid, uid), r.user) << r.sid;
        EXPECT_EQ(GetGidFromSid(r.sid, gid), r.group) << r.sid;
        if (r.user)
        {
            EXPECT_EQ(uid, r.id);
        }
        if (r.group)
        {
            EXPECT_EQ(gid, r.id);
        }
    }
    std::string sid, name, domain;
    ESidNameUse use = SidTypeUser;
    ASSERT_TRUE(LookupAccountName("users", sid, &use)); // the Linux group, not the alias
    EXPECT_EQ(use, SidTypeAlias);
    ASSERT_TRUE(LookupAccountName("BUILTIN\\Administrators", sid, &use));
    EXPECT_EQ(sid, SID_BUILTIN_ADMINISTRATORS);
    ASSERT_TRUE(LookupAccountName("root", sid, &use));
    EXPECT_EQ(use, SidTypeUser);
    ASSERT_TRUE(LookupAccountName("nogroup", sid, &use));
    EXPECT_EQ(use, SidTypeGroup);
    EXPECT_EQ(sid, GetGroupSid(NOBODY));
    // Goes back from the SID just found to the name, which shows that the two lookups agree.
    ASSERT_TRUE(LookupAccountSid(sid, name, domain, &use));
    EXPECT_EQ(name, "nogroup");
    EXPECT_EQ(domain, GetAccountDomainName());
    // The part before the backslash counts: a well-known name under a foreign domain is not found.
    EXPECT_FALSE(LookupAccountName("OTHER\\Everyone", sid));
}

TEST(AccountsTokens, TokensOfRootAndOfAnotherUser)
{
    CTempMachine machine;
    const SAccessToken mine = GetCurrentProcessToken();
    // This holds when the tests run as root, whose token carries the system's SID and not one made
    // from uid 0.
    EXPECT_EQ(mine.user, SID_LOCAL_SYSTEM);
    for (const char* sid :
         {SID_EVERYONE, SID_AUTHENTICATED_USERS, SID_BUILTIN_USERS, SID_BUILTIN_ADMINISTRATORS})
        EXPECT_TRUE(TokenHasSid(mine, sid)) << sid;
    EXPECT_TRUE(TokenHasSid(mine, GetGroupSid(0)));

    // The pipe keeps the child alive while its token is read; nothing is ever written to it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = ForkNobodyChild(
        [&]
        {
            char c;
            // The child has to close its own copy of the write end, or its read would never see
            // the end of the pipe after the parent closes the other copy.
            close(fds[1]);
            return read(fds[0], &c, 1) >= 0 ? 0 : 1; // waits until the parent looked
        });
    close(fds[0]);
    SAccessToken other;
    // The child may not have dropped yet: its token shows nobody once it has.
    EXPECT_TRUE(WaitUntil([&] { return OpenProcessToken(child, other) && other.uid == NOBODY; }));
    EXPECT_EQ(other.user, GetUserSid(NOBODY));
    EXPECT_TRUE(TokenHasSid(other, GetGroupSid(NOBODY)));
    EXPECT_FALSE(TokenHasSid(other, SID_BUILTIN_ADMINISTRATORS));
    // Ends the child's read with 0 bytes, which it turns into exit status 0. This must come before
    // WaitChild, or parent and child would wait for each other.
    close(fds[1]);
    EXPECT_EQ(WaitChild(child), 0);
    // The number lies above the highest pid Linux gives out, so no process can have it.
    EXPECT_FALSE(OpenProcessToken(999999999, other));
}

TEST(AccountsTokens, PrivilegesSwitchTheirCapabilities)
{
    // In a child, so that the test process keeps its capabilities.
    EXPECT_EQ(RunChild(
                  []
                  {
                      // The exit status names the step that failed, from 1 to 5, and 0 means that
                      // all of them passed.
                      const SAccessToken token = GetCurrentProcessToken();
                      int cap = 0;
                      if (!LookupPrivilegeValue("sebackupprivilege", cap) ||
                          cap != CAP_DAC_READ_SEARCH)
                          return 1;
                      // The return value alone is not enough, as the call can succeed without
                      // having switched anything; the last error tells.
                      if (!AdjustTokenPrivilege(token, cap, false) ||
                          GetLastError() != ERROR_SUCCESS || IsPrivilegeEnabled(cap))
                          return 2;
                      // Switching a privilege off does not give it up, so the same process can
                      // switch it on again.
                      if (!AdjustTokenPrivilege(token, cap, true) || !IsPrivilegeEnabled(cap))
                          return 3;
                      if (LookupPrivilegeValue("SeNoSuchPrivilege", cap) ||
                          GetLastError() != ERROR_NO_SUCH_PRIVILEGE)
                          return 4;
                      // A copy of the own token with the parent's pid stands for another process,
                      // whose privileges must not be changeable from here.
                      SAccessToken parent = token;
                      parent.pid = getppid();
                      if (AdjustTokenPrivilege(parent, CAP_DAC_READ_SEARCH, false) ||
                          GetLastError() != ERROR_ACCESS_DENIED)
                          return 5;
                      return 0;
                  }),
              0);
    // Another user holds no such privilege.
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      // The call itself succeeds and only the last error says that the privilege
                      // was not assigned, so it is read right after the call.
                      return AdjustTokenPrivilege(GetCurrentProcessToken(), CAP_DAC_READ_SEARCH,
                                                  true) &&
                                     GetLastError() == ERROR_NOT_ALL_ASSIGNED
                                 ? 0
                                 : 1;
                  }),
              0);
}
