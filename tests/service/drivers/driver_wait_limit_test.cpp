// A driver service that never reaches the state waited for: the controller gives up after
// its limit, says so in the log, and does not wait on.
#include "TempMachine.h"
#include "collections/LogLines.h"

#include "platform/base/Errors.h"
#include "platform/services/ServiceControl.h"
#include "service/drivers/NtDriverController.h"

#include <gtest/gtest.h>

TEST(DriverWaitLimitTest, AStuckDriverIsGivenUpAfterTheLimitWithALogLine)
{
    CTempMachine machine;
    CLogLines log;
    const std::string module = "C:\\QV\\QuillorvaneSrv.exe";
    {
        CMVObSrvrDriver create(module);
        ASSERT_TRUE(create.OpenService());
    }
    SERVICE_STATUS pending{};
    pending.dwServiceType = SERVICE_KERNEL_DRIVER;
    pending.dwCurrentState = SERVICE_START_PENDING;
    pending.dwWaitHint = 30000; // polled every 3000 ms
    ASSERT_TRUE(SetServiceStatus("MVObSrvr1", pending));

    CMVObSrvrDriver driver(module);
    DWORD slept = 0;
    int pauses = 0;
    driver.SetSleepFunction(
        [&](DWORD ms)
        {
            slept += ms;
            ++pauses;
        });
    EXPECT_FALSE(driver.StartDriver());
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(slept, DRIVER_STATE_WAIT_LIMIT_MS);
    EXPECT_EQ(pauses, static_cast<int>(DRIVER_STATE_WAIT_LIMIT_MS / 3000));
    EXPECT_EQ(log.Count("\tERROR\tMVObSrvr1: State 4 not reached within 120000 ms. Current "
                        "state=2."),
              1);
}
