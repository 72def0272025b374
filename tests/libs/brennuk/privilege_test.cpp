// SetPrivilege over the layer's tokens.
#include "ChildProcess.h"

#include "libs/brennuk/Brennuk.h"
#include "platform/base/Errors.h"
#include "platform/process/AccountsToken.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string>

// Switches a privilege off and on through SetPrivilege and checks the effect on the capability
// that the name stands for. The work is done in child processes, which report through their
// result: 0 when all went well, another number for a failed check. The second child runs as
// another user and must get a refusal with an error code and a text.
TEST(BrennukPrivileges, SetPrivilegeEnablesAndDisables)
{
    // In a child, so that the test process keeps its capabilities.
    EXPECT_EQ(
        RunChild(
            []
            {
                const SAccessToken token = GetCurrentProcessToken();
                int cap = 0;
                if (!LookupPrivilegeValue("SeBackupPrivilege", cap) || cap != CAP_DAC_READ_SEARCH)
                    return 1;
                // Off comes before on, so the second call has a real change to make.
                if (SetPrivilege(&token, "SeBackupPrivilege", 0) != 1 || IsPrivilegeEnabled(cap))
                    return 2;
                if (SetPrivilege(&token, "SeBackupPrivilege", 1) != 1 || !IsPrivilegeEnabled(cap))
                    return 3;
                // Clearing first means the text found below comes from the failing call.
                BK32ClearErrorBuffer();
                if (SetPrivilege(&token, "SeNoSuchPrivilege", 1) != 0 ||
                    std::string(BK32GetLastError()).find("SetPrivilege->LookupPrivilegeValue") ==
                        std::string::npos)
                    return 4;
                return 0;
            }),
        0);
    // Another user holds no such privilege: the call says so.
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      const SAccessToken token = GetCurrentProcessToken();
                      BK32ClearErrorBuffer();
                      // The checks run from left to right, so the error code is read before the
                      // error text is fetched.
                      return SetPrivilege(&token, "SeBackupPrivilege", 1) == 0 &&
                                     GetLastError() == ERROR_NOT_ALL_ASSIGNED &&
                                     std::string(BK32GetLastError())
                                             .find("AdjustTokenPrivileges failed") !=
                                         std::string::npos
                                 ? 0
                                 : 1;
                  }),
              0);
}
