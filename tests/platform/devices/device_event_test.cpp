// A device's event: every handle a view of the one event, woken once per signalling.
#include "platform/base/Errors.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/sync/Wait.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
// How often the handle's descriptor was poked since it was last drained.
std::uint64_t Pokes(const CWaitable& handle)
{
    std::uint64_t n = 0;
    return ::read(handle.GetWaitFd(), &n, sizeof n) == sizeof n ? n : 0;
}

struct CEventCase
{
    const char* what;
    bool manualReset;
};

class DeviceEventTest : public ::testing::TestWithParam<CEventCase>
{
};

TEST_P(DeviceEventTest, ASetWhileSignalledWakesNobodyAgainAndATakenEventIsSetAnew)
{
    CDeviceEvent event("qvtestDeviceEvent", GetParam().manualReset);
    CWaitable a = event.OpenHandle();
    CWaitable b = event.OpenHandle();
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    event.Set();
    event.Set();
    event.Set();
    // One wake each for the one change to signalled.
    EXPECT_EQ(Pokes(a), 1u);
    EXPECT_EQ(Pokes(b), 1u);
    // Still signalled for whoever waits, although the wakes were read away.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // An auto-reset event went to that waiter alone; a manual-reset one stays until reset.
    EXPECT_EQ(WaitForSingleObject(b, 0), GetParam().manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    if (GetParam().manualReset)
        event.Reset();
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    // Taken or reset: the next set wakes every handle again.
    event.Set();
    EXPECT_EQ(WaitForSingleObject(b, 10000), WAIT_OBJECT_0);
    if (GetParam().manualReset)
    {
        EXPECT_EQ(WaitForSingleObject(a, 10000), WAIT_OBJECT_0);
    }
}

TEST_P(DeviceEventTest, AHandleOpenedWhileSignalledIsWoken)
{
    CDeviceEvent event("qvtestDeviceEvent", GetParam().manualReset);
    event.Set();
    event.Set();
    CWaitable late = event.OpenHandle();
    ASSERT_TRUE(late.IsOpen());
    EXPECT_EQ(WaitForSingleObject(late, 10000), WAIT_OBJECT_0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceEventTest,
                         ::testing::Values(CEventCase{"auto-reset", false},
                                           CEventCase{"manual-reset", true}),
                         [](const auto& info)
                         { return info.param.manualReset ? "Manual" : "Auto"; });
} // namespace
