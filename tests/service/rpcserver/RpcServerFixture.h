// A running service RPC server on a machine root of its own: the product key, a user
// database (admin/secret and admin2/other at level 3, reader/rpw at level 2), the "RPC
// server" thread of a service module with a run-time server of the test's own, a fake
// publisher of events, and clients made through fresh bindings (each binding is one client).
#pragma once

#include "ChildProcess.h"
#include "RpcFault.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "collections/LogLines.h"
#include "tests/platform/net/LoopbackListener.h"

#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/rpc/ProtectionService.h"
#include "common/users/UserManager.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "service/module/ServiceModule.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A free TCP port for a test's server (bound once on every address and released). It is
// taken below the kernel's range of ephemeral ports: a port the kernel handed out and took
// back could meanwhile go to a connection or an automatic bind of any test running beside
// this one, before the server binds it.
inline USHORT FreeTcpPort()
{
    unsigned low = 32768, high = 60999;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    constexpr unsigned FIRST = 10000;
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; low > FIRST + 1000 && attempt < 200; ++attempt)
    {
        const auto port = static_cast<USHORT>(FIRST + pick() % (low - FIRST));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        if (free)
            return port;
    }
    return CLoopbackListener(AF_INET, 0, false).Port();
}

// The process monitor as the RPC server sees it: keeps the subscribers and lets the test
// publish to them; AddPmClient can be held to keep a call busy.
class CFakePublisher : public IEventPublisher
{
  public:
    DWORD AddPmClient(std::shared_ptr<IEventSubscriber> s) override
    {
        std::unique_lock<std::mutex> lock(m_cs);
        ++m_addsWaiting;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return !m_holdAdds; });
        --m_addsWaiting;
        m_pm.insert(std::move(s));
        return m_addResult;
    }
    void RemovePmClient(const IEventSubscriber* s) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        for (auto it = m_pm.begin(); it != m_pm.end(); ++it)
            if (it->get() == s)
            {
                m_pm.erase(it);
                break;
            }
    }
    DWORD AddFsClient(std::shared_ptr<IEventSubscriber> s, DWORD pid, const std::string& path,
                      LONG type) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_fs.insert(std::move(s));
        m_lastFilter = std::to_string(type) + "/" + std::to_string(pid) + "/" + path;
        return 0;
    }
    void RemoveFsClient(const IEventSubscriber* s) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        for (auto it = m_fs.begin(); it != m_fs.end(); ++it)
            if (it->get() == s)
            {
                m_fs.erase(it);
                break;
            }
    }
    // Publishes to every subscriber, dropping those that refuse (as the monitor does).
    void PublishProcess(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        for (auto it = m_pm.begin(); it != m_pm.end();)
            it = (*it)->AppendProcessEvent(text) ? std::next(it) : m_pm.erase(it);
    }
    void PublishFile(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        for (auto it = m_fs.begin(); it != m_fs.end();)
            it = (*it)->AppendFileEvent(text) ? std::next(it) : m_fs.erase(it);
    }
    size_t PmClients()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_pm.size();
    }
    size_t FsClients()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_fs.size();
    }
    std::string LastFilter()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_lastFilter;
    }
    void HoldAdds(bool hold)
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            m_holdAdds = hold;
        }
        m_cv.notify_all();
    }
    int AddsWaiting()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_addsWaiting;
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    std::set<std::shared_ptr<IEventSubscriber>> m_pm;
    std::set<std::shared_ptr<IEventSubscriber>> m_fs;
    std::string m_lastFilter;
    bool m_holdAdds = false;
    int m_addsWaiting = 0;
    DWORD m_addResult = 0;
};

// Records the callbacks with the thread they ran on.
class CRecordingCallbacks : public IProtectionServiceCallbacks
{
  public:
    void RPC_ProcessEventCallback(const char* text, LONG cookie) override
    {
        Add("0:" + std::string(text) + ":" + std::to_string(cookie));
    }
    void RPC_ProcMonStartedCallback(LONG zero, LONG cookie) override
    {
        Add("1:" + std::to_string(zero) + ":" + std::to_string(cookie));
    }
    void RPC_FileEventCallback(const char* text) override { Add("2:" + std::string(text)); }
    void RPC_FileMonStartedCallback(LONG zero) override { Add("3:" + std::to_string(zero)); }

    struct CEntry
    {
        std::string Text;
        std::thread::id Thread;
    };
    std::vector<CEntry> Entries()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_entries;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_entries.size();
    }

  private:
    void Add(std::string text)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_entries.push_back({std::move(text), std::this_thread::get_id()});
    }
    std::mutex m_cs;
    std::vector<CEntry> m_entries;
};

class CRpcServerFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
        SetMachineSetting("PasswordHashIterations", "1000");
        SetMachineSetting("RpcTcpAddress", "127.0.0.1");
        m_users = std::make_unique<CUserManager>(m_machine.Path("Users.dat"));
        ASSERT_TRUE(m_users->AddUser("admin\tsecret\t3\tfirst administrator"));
        ASSERT_TRUE(m_users->AddUser("admin2\tother\t3\tsecond administrator"));
        ASSERT_TRUE(m_users->AddUser("reader\trpw\t2\treads only"));
        ProtectionService_SetCallbacks(&m_callbacks);
    }

    void TearDown() override
    {
        for (auto& b : m_bindings)
            b.reset();
        ProtectionService_SetImplicitBinding(nullptr);
        if (m_module)
            StopServer();
        ProtectionService_SetCallbacks(nullptr);
    }

    // Starts the module's "RPC server" thread (TCP too when tcpPort is not 0).
    void StartServer(USHORT tcpPort = 0)
    {
        if (tcpPort)
        {
            ASSERT_TRUE(ProductValue::StartupFlags.Set(STARTUP_FLAG_TCPIP));
            SetMachineSetting("RpcTcpPort", std::to_string(tcpPort));
        }
        m_rpc = std::make_unique<CRpcServer>();
        m_module = std::make_unique<CServiceModule>(*m_rpc);
        m_module->SetExitHandler([this](int code) { m_exitCode = code; });
        Server().SetUserManager(m_users.get());
        Server().SetEventPublisher(&m_publisher);
        ASSERT_TRUE(m_module->StartRpcServer());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_module->GetRpcStartedEvent(), 10000));
    }

    void StopServer()
    {
        m_module->StopRpcServer();
        EXPECT_EQ(-1, m_exitCode);
        m_module.reset();
        m_rpc.reset();
    }

    CProtectionServer& Server() { return m_module->GetProtectionServer(); }

    // A new client of the local endpoint (or of TCP with the port).
    RPC_BINDING_HANDLE NewClient(USHORT tcpPort = 0)
    {
        std::string text;
        if (tcpPort)
            RpcStringBindingCompose(nullptr, RPC_PROTSEQ_TCP, "127.0.0.1",
                                    std::to_string(tcpPort).c_str(), nullptr, &text);
        else
            RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "MYPC", QV_RPC_LOCAL_ENDPOINT,
                                    nullptr, &text);
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(RPC_S_OK, RpcBindingFromStringBinding(text, &b));
        m_bindings.push_back(b);
        return b;
    }

    // Procedure 4 through the client's binding as the implicit one.
    LONG Connect(const RPC_BINDING_HANDLE& client, CLIENT_CONTEXT_HANDLE& ctx, const char* user,
                 const char* password, LONG readOnly = 0, LONG takeOver = 0, LONG* level = nullptr,
                 char* adminName = nullptr, const char* app = "Quillorvane",
                 const char* host = "MYPC")
    {
        ProtectionService_SetImplicitBinding(client);
        LONG lv = 0;
        char name[32] = "";
        const LONG r = RPC_Connect(ctx, user, password, app, host, readOnly, takeOver, &lv, name);
        if (level)
            *level = lv;
        if (adminName)
            std::memcpy(adminName, name, sizeof name);
        return r;
    }

    CTempMachine m_machine;
    CLogLines m_log;
    std::unique_ptr<CUserManager> m_users;
    CFakePublisher m_publisher;
    CRecordingCallbacks m_callbacks;
    std::unique_ptr<CRpcServer> m_rpc;
    std::unique_ptr<CServiceModule> m_module;
    std::vector<RPC_BINDING_HANDLE> m_bindings;
    int m_exitCode = -1;
};
