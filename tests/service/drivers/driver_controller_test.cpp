// The kernel-driver service controller against the service control manager of a machine
// root of its own.
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"
#include "service/drivers/NtDriverController.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
// The controller takes the folder of this path and looks for drivers below it, in Drivers, then
// the service's name, then the image.
const std::string MODULE = "C:\\Program Files\\Quillorvane\\QuillorvaneSrv.exe";

// Asks the service manager directly and not the controller under test. If the query fails, the
// zeroed status comes back, whose state 0 equals none of the real ones.
SERVICE_STATUS StatusOf(const char* name)
{
    SERVICE_STATUS status{};
    auto manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    auto service = OpenService(manager, name, SERVICE_QUERY_STATUS);
    EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
    return status;
}
} // namespace

// 5000 / 10 = 500 is raised to 1000, 30000 gives 3000, and 200000 / 10 = 20000 is cut to 10000. A
// hint of 100000 meets the upper limit exactly.
TEST(DriverControllerTest, PollsATenthOfTheWaitHintBetweenOneAndTenSeconds)
{
    struct
    {
        DWORD hint;
        DWORD pause;
    } rows[] = {{0, 1000}, {5000, 1000}, {30000, 3000}, {200000, 10000}, {100000, 10000}};
    for (const auto& row : rows)
        EXPECT_EQ(CNtDriverController::PollInterval(row.hint), row.pause) << row.hint;
}

namespace
{
// Each call has a machine root of its own, so the service is missing at first and StartDriver has
// to create it.
template <class Driver> void StartsInTheDriversFolder(const char* name, const char* image)
{
    CTempMachine machine;
    Driver driver(MODULE);
    ASSERT_TRUE(driver.HasManager());
    EXPECT_EQ(driver.GetImagePath(),
              std::string("C:\\Program Files\\Quillorvane\\Drivers\\") + name + "\\" + image);
    ASSERT_TRUE(driver.StartDriver()) << GetLastError();
    EXPECT_TRUE(driver.GetLastStartResult());
    EXPECT_EQ(StatusOf(name).dwCurrentState, SERVICE_RUNNING);

    // A second controller finds it running: no second start, no wait.
    Driver again(MODULE);
    int sleeps = 0;
    // Replaces the real pause, so that a wait would be counted and not slept through.
    again.SetSleepFunction([&](DWORD) { ++sleeps; });
    EXPECT_TRUE(again.StartDriver());
    EXPECT_EQ(sleeps, 0);
}
} // namespace

TEST(DriverControllerTest, CreatesAMissingDriverServiceInTheDriversFolderAndStartsIt)
{
    StartsInTheDriversFolder<CMVObSrvrDriver>("MVObSrvr1", "mvobsrvr.sys");
    StartsInTheDriversFolder<CMVFileSvDriver>("MVFileSv2", "mvfilesv.sys");
}

TEST(DriverControllerTest, AStartPendingDriverIsWaitedForWithoutASecondStart)
{
    CTempMachine machine;
    {
        // Creates the service without starting it, so that a status can be set for it. The block
        // ends this controller before the tested one is made.
        CMVObSrvrDriver create(MODULE);
        ASSERT_TRUE(create.OpenService());
    }
    SERVICE_STATUS pending{};
    pending.dwServiceType = SERVICE_KERNEL_DRIVER;
    pending.dwCurrentState = SERVICE_START_PENDING;
    pending.dwWaitHint = 30000;
    ASSERT_TRUE(SetServiceStatus("MVObSrvr1", pending)) << GetLastError();

    CMVObSrvrDriver driver(MODULE);
    std::vector<DWORD> pauses;
    // Plays the passing of time: the first pause turns the service to running, so the next query
    // ends the wait. Exactly one pause is expected, 30000 / 10 = 3000.
    driver.SetSleepFunction(
        [&](DWORD ms)
        {
            pauses.push_back(ms);
            SERVICE_STATUS running = pending;
            running.dwCurrentState = SERVICE_RUNNING;
            SetServiceStatus("MVObSrvr1", running);
        });
    EXPECT_TRUE(driver.StartDriver());
    EXPECT_EQ(pauses, std::vector<DWORD>{3000});
}

TEST(DriverControllerTest, ADriverThatCannotStartIsDeletedSoTheNextStartRecreatesIt)
{
    CTempMachine machine;
    // A driver whose device this layer does not have.
    CNtDriverController driver("NoDevice1", "nodevice.sys", "No device here.", MODULE);
    EXPECT_FALSE(driver.StartDriver());
    EXPECT_TRUE(driver.GetStartFailed());
    EXPECT_FALSE(driver.HasService());
    // Looks past the controller's own state to see that the service is really gone from the
    // manager.
    auto manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_FALSE(OpenService(manager, "NoDevice1", SERVICE_QUERY_STATUS).IsOpen());
    // Read right after the failed open, before another call can replace the error.
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}
