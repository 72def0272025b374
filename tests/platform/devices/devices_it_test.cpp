// The device between programs: the qvprocdet tool pushes to a device opened here, and a
// device held by another program cannot be opened here.
#include "DeviceFixture.h"

#include "platform/base/Errors.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CommandLine.h"
#include "platform/process/CreateProcess.h"
#include "platform/sync/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
std::string Tool()
{
    return LinuxPathToWindows(std::string(QV_BIN_DIR) + "/qvprocdet").value_or("");
}

// Runs the tool to its end; its exit code.
DWORD RunTool(const std::vector<std::string>& args)
{
    std::string line = QuoteCommandLineProgram(Tool());
    for (const auto& a : args)
        line += " " + QuoteCommandLineArgument(a);
    CProcessHandle p;
    if (!CreateProcess("", line, CStartupInfo{}, p) || !p.WaitForExit(30000))
        return 0xFFFF;
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    return code;
}
} // namespace

TEST_F(CDeviceTest, TheToolPushesNoticesAsTheDriverDeliversThem)
{
    ASSERT_EQ(RunTool({"push", "--kind", "created", "--seq", "40", "one", "two"}), 0u);
    ASSERT_EQ(WaitForSingleObject(m_event, 10000), WAIT_OBJECT_0);
    std::vector<BYTE> buf;
    const DWORD bytes = Read(buf);
    const auto recs = WalkRecords(buf, bytes);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].sequence, 40u);
    EXPECT_EQ(recs[0].kind, PROCDET_NOTICE_CREATED);
    EXPECT_EQ(recs[0].text, "one");
    EXPECT_EQ(recs[1].sequence, 41u);
    EXPECT_EQ(recs[1].text, "two");
    // A device that is not started refuses, and the tool says so by its exit code.
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(RunTool({"push", "refused"}), 1u);
}

TEST(DeviceBetweenPrograms, ADeviceHeldByAnotherProgramCannotBeOpened)
{
    CTempMachine machine;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    CStartupInfo si;
    si.stdInput = in[0];
    si.stdOutput = out[1];
    CProcessHandle holder;
    ASSERT_TRUE(CreateProcess("", QuoteCommandLineProgram(Tool()) + " hold", si, holder));
    close(in[0]);
    close(out[1]);
    char said[16] = {};
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    ASSERT_GT(read(out[0], said, sizeof said - 1), 0);
    ASSERT_STREQ(said, "open\n");

    EXPECT_FALSE(OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, 0).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // Once the holder has closed it, the device opens here.
    close(in[1]);
    ASSERT_TRUE(holder.WaitForExit(30000));
    close(out[0]);
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, 0);
    EXPECT_TRUE(device.IsOpen()) << GetLastError();
}

TEST(DeviceBetweenPrograms, ASocketLeftByAProgramThatDiedIsTakenOver)
{
    CTempMachine machine;
    // What a killed holder leaves: the socket file with nobody listening.
    const std::string path = GetProcDetPushPath();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, 0);
    ASSERT_TRUE(device.IsOpen()) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(RunTool({"push", "taken over"}), 0u);
}
