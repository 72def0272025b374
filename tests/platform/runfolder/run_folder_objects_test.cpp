// Root's objects in the run folder, attacked by another user: the state records of services,
// the local RPC endpoints, the push socket of the scripted device and the TLS folders.
#include "ChildProcess.h"
#include "FileText.h"
#include "HoldingChild.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/RunFolder.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/rpc/RpcServer.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"
#include "platform/services/ServiceControl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
// A Unix socket bound at path (SOCK_STREAM or SOCK_SEQPACKET); -1 when bind fails.
int BindSocket(const std::string& path, int type)
{
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

class RunFolderObjectsTest : public ::testing::Test
{
  protected:
    void SetUp() override { GetRunFolder(); }

    CTempMachine m_machine;
};
} // namespace

TEST_F(RunFolderObjectsTest, AServiceStateIsNeverWrittenThroughWhatAnotherUserPutThere)
{
    // A services folder left by an older layout, where another user made it first and put
    // a link at the state record's name.
    const std::string victim = m_machine.Path("victim");
    WriteFileText(victim, "root's");
    const std::string folder = GetRunFolder() + "/services";
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(folder.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(
        RunNobodyChild([&] { return symlink(victim.c_str(), (folder + "/qvtest.state").c_str()); }),
        0);

    CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    CServiceHandle svc =
        CreateService(scm, "QvTest", "QvTest", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\bin\\true");
    ASSERT_TRUE(svc) << GetLastError();
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_START_PENDING;
    status.dwWaitHint = 3000;
    ASSERT_TRUE(SetServiceStatus("QvTest", status));
    EXPECT_EQ(ReadFileText(victim), "root's");

    // The record is root's, in root's folder; another user reads it and cannot change it.
    struct stat st
    {
    };
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((folder + "/qvtest.state").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    const int rc = RunNobodyChild(
        [&]
        {
            CServiceHandle manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
            CServiceHandle own = OpenService(manager, "QvTest", SERVICE_QUERY_STATUS);
            SERVICE_STATUS seen{};
            if (!own || !QueryServiceStatus(own, &seen) ||
                seen.dwCurrentState != SERVICE_START_PENDING)
                return 1;
            SERVICE_STATUS stopped = status;
            stopped.dwCurrentState = SERVICE_STOPPED;
            if (SetServiceStatus("QvTest", stopped))
                return 2;
            return open((folder + "/qvtest.state").c_str(), O_WRONLY) < 0 ? 0 : 3;
        });
    EXPECT_EQ(rc, 0);
    SERVICE_STATUS now{};
    ASSERT_TRUE(QueryServiceStatus(svc, &now));
    EXPECT_EQ(now.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(now.dwWaitHint, 3000u);
}

TEST_F(RunFolderObjectsTest, NoOtherUserBindsRootsEndpointsAndAStaleOneIsTakenBack)
{
    // While no server runs, another user cannot bind the service's endpoint nor the
    // device's push socket.
    const std::string endpoint = RpcLocalEndpointPath("qvtest_endpoint");
    const std::string push = GetProcDetPushPath();
    ASSERT_FALSE(endpoint.empty());
    ASSERT_FALSE(push.empty());
    EXPECT_EQ(RunNobodyChild(
                  [&]
                  {
                      RPC_STATUS status = RPC_S_OK;
                      if (RpcListenUnix(RpcLocalEndpointPath("qvtest_endpoint"), &status) >= 0)
                          return 1;
                      if (BindSocket(endpoint, SOCK_STREAM) >= 0 ||
                          BindSocket(push, SOCK_SEQPACKET) >= 0)
                          return 2;
                      return errno == EACCES ? 0 : 3;
                  }),
              0);

    // What a server that died leaves, its socket file with nobody listening, is taken back.
    const int stale = BindSocket(endpoint, SOCK_STREAM);
    ASSERT_GE(stale, 0);
    close(stale);
    CRpcServer server;
    ASSERT_EQ(server.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, "qvtest_endpoint"), RPC_S_OK);
    ASSERT_EQ(server.Listen(1, 20, true), RPC_S_OK);
    RPC_STATUS status = RPC_S_OK;
    const int client = RpcConnectUnix(endpoint, &status);
    ASSERT_GE(client, 0) << status;
    ucred peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    EXPECT_EQ(peer.pid, getpid()); // the new server, not the one that died
    close(client);
    server.StopListening(5000);

    const int stalePush = BindSocket(push, SOCK_SEQPACKET);
    ASSERT_GE(stalePush, 0);
    close(stalePush);
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, 0);
    EXPECT_TRUE(device.IsOpen()) << GetLastError();
}

TEST_F(RunFolderObjectsTest, TheTlsFoldersKeepTheirOwnModesAndEveryUserKeepsPins)
{
    std::string error;
    SSL_CTX* ctx = RpcTlsCreateServerContext(&error);
    ASSERT_NE(ctx, nullptr) << error;
    SSL_CTX_free(ctx);
    struct Case
    {
        const char* folder;
        mode_t mode;
    };
    // Making the key's folder does not close the folders above it.
    const Case cases[] = {{"rpc", 0755}, {"rpc/tls", 0700}, {"rpc/pins", 01777}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        struct stat st
        {
        };
        ASSERT_EQ(lstat(m_machine.Path(c.folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, 0u);
    }
    // An ordinary user pins a server's certificate...
    std::string detail;
    EXPECT_EQ(
        RunNobodyChild([&] { return static_cast<int>(RpcTlsCheckPin("host:1", "AA", &detail)); }),
        RPC_S_OK);
    struct stat st
    {
    };
    ASSERT_EQ(stat((m_machine.Path("rpc/pins") + "/65534.pins").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // ...and cannot stall another user's check with a lock file planted at its name.
    const std::string planted =
        m_machine.Path("rpc/pins") + "/" + std::to_string(OTHER_USER) + ".pins.lock";
    CHoldingChild holder(NOBODY, NOBODY,
                         [&]
                         {
                             umask(0);
                             const int fd = open(planted.c_str(), O_CREAT | O_RDWR, 0666);
                             return fd >= 0 && flock(fd, LOCK_EX) == 0;
                         });
    ASSERT_TRUE(holder.Holding());
    std::atomic<int> result{-1};
    std::thread other(
        [&]
        {
            result =
                RunUserChild(OTHER_USER, OTHER_USER,
                             [&]
                             {
                                 std::string text;
                                 return static_cast<int>(RpcTlsCheckPin("host:1", "BB", &text));
                             });
        });
    const bool answered = WaitUntil([&] { return result.load() != -1; }, 20000);
    holder.Release(); // also when the test failed, so that the check ends
    other.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(result.load(), static_cast<int>(RPC_S_OK));
}
