// The tray of the test process watching a real service in a process of its own (the test
// service: process monitor with the scripted process device, RPC server on the local
// endpoint and on TCP) on the test's machine root. The test starts copies of cat and pushes
// their notices into the device; the service holds and judges them.
#pragma once

#include "TrayFixture.h"

#include "ChildProcess.h"
#include "common/registry/ProductValues.h"
#include "common/rpc/ProtectionService.h"
#include "common/users/UserManager.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "platform/rpc/RpcBinding.h"
#include "tests/service/monitor/MonitorFixture.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>

// Runs the tray against a live service process, so that connections, logins and notices go over
// real RPC and pipes. SetUp writes the settings and the users file before the service exists;
// StartService then launches the program and holds until it reports that it serves. From then on
// StartAnnounced can feed the device through m_pusher, and AsAdministrator can log in with the
// account SetUp stored. The tray lives on the test's GUI thread, so waits such as WaitForState
// pump that thread instead of sleeping.
class CTrayServiceTest : public CTrayTest
{
  protected:
    void SetUp() override
    {
        CTrayTest::SetUp();
        MvxThreadApiInit();
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("bin"));
        // The Windows form of the folder goes into the registry here and to the service as its
        // first argument in StartService.
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(product.SetStringValue("ApplicationPath", m_app), ERROR_SUCCESS);
        ASSERT_TRUE(ProductValue::StartupFlags.Set(STARTUP_FLAG_TCPIP));
        SetMachineSetting("PasswordHashIterations", "1000");
        SetMachineSetting("RpcTcpAddress", "127.0.0.2");
        // Replaces the port the base class stored. A port that nobody holds at this moment is one
        // the service can listen on.
        SetMachineSetting("RpcTcpPort", std::to_string(ClosedTcpPort()));
        CUserManager users(m_machine.Path("Users.dat"));
        // Name and password must match the login in AsAdministrator. The service loads this file
        // in its own process, so the account has to be saved before StartService.
        ASSERT_TRUE(users.AddUser("admin\tsecret\t3\tadministrator"));
        ASSERT_TRUE(users.Save());
    }

    void TearDown() override
    {
        // The tray goes before the service, so it does not see the connection drop during the
        // teardown. The reset in the base class then finds an empty pointer and does nothing.
        m_tray.reset();
        StopService();
        m_children.clear();
        CTrayTest::TearDown();
    }

    void StartService()
    {
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the service, while the copies made by
        // dup2 stay open. If the service inherited the write end of its own input, that input
        // would never reach its end and StopService would wait forever.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const std::string program = QV_TRAY_TEST_SERVICE;
        const std::string users = m_machine.Path("Users.dat");
        const std::string app = m_app;
        m_service = ForkChild(
            [&]
            {
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                ::execl(program.c_str(), program.c_str(), app.c_str(), users.c_str(),
                        static_cast<char*>(nullptr));
                // Reached only when execl fails, since a successful call does not return.
                return 121;
            });
        ::close(in[0]);
        ::close(out[1]);
        // Kept open for as long as the service should run: it ends when its standard input closes.
        m_serviceIn = in[1];
        std::string said;
        pollfd p{out[0], POLLIN, 0};
        // The word may arrive split over several reads, so the text is collected and searched as a
        // whole. The 60 seconds apply to each wait for output, not to the whole start.
        while (said.find("ready\n") == std::string::npos && ::poll(&p, 1, 60000) == 1)
        {
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // Zero means the service ended before it was ready; the parent has closed its own copy
            // of the write end, so the end of file does arrive.
            if (n <= 0)
                break;
            said.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        ASSERT_NE(said.find("ready\n"), std::string::npos) << "the service did not start";
        // The service prints "ready" after its process monitor has started, hence the connection
        // to the device comes last.
        ASSERT_EQ(m_pusher.Connect(), ERROR_SUCCESS);
    }

    // Ends the service as a crash would (kill) or in order (its input closes).
    void StopService(bool kill = false)
    {
        // A test may stop the service itself; the second call from TearDown then returns here.
        if (m_service <= 0)
            return;
        m_pusher.Disconnect();
        if (kill)
            ::kill(m_service, SIGKILL);
        ::close(m_serviceIn);
        // The input must be closed before this wait, because a service that is not killed runs
        // until then.
        WaitChild(m_service);
        m_service = -1;
    }

    // A copy of cat started by the test and announced to the service's device.
    CChild& StartAnnounced(const std::string& name)
    {
        const std::string path = m_machine.Path("bin/" + name);
        // Two starts under the same name share one program file but are two processes.
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file("/bin/cat", path);
        const std::string program = *ProgramPathToWindows(path);
        m_children.push_back(StartPipedChild(program, program, "\"" + program + "\""));
        CChild& c = *m_children.back();
        const std::string file = program.substr(program.find_last_of('\\') + 1);
        // Both notices carry the same pid and creation time, first for the creation and then for
        // the loaded image.
        EXPECT_EQ(
            m_pusher.Push(StartNotice(c.pid, program, false, c.created), PROCDET_NOTICE_CREATED),
            ERROR_SUCCESS);
        EXPECT_EQ(m_pusher.Push(StartNotice(c.pid, program, true, c.created),
                                PROCDET_NOTICE_IMAGE_LOADED),
                  ERROR_SUCCESS);
        // The reference survives later starts, because the vector holds pointers and only those
        // move when it grows. It ends when TearDown clears the vector.
        return c;
    }

    // An administrator's call on the local endpoint.
    template <class F> LONG AsAdministrator(F call)
    {
        std::string text;
        RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "", "QuillorvaneSrv_LPC", nullptr,
                                &text);
        RPC_BINDING_HANDLE binding;
        EXPECT_EQ(RpcBindingFromStringBinding(text, &binding), RPC_S_OK);
        // RPC_Connect takes no binding argument, so the implicit one has to be set before it and
        // is cleared after the disconnect.
        ProtectionService_SetImplicitBinding(binding);
        CLIENT_CONTEXT_HANDLE ctx;
        LONG level = 0;
        char admin[32] = "";
        const LONG login = RPC_Connect(ctx, "admin", "secret", "Test", "MYPC", 0, 1, &level, admin);
        EXPECT_EQ(login, 0);
        const LONG r = call(ctx);
        RPC_Disconnect(ctx);
        ProtectionService_SetImplicitBinding(nullptr);
        return r;
    }

    bool WaitForState(size_t slot, int state, int ms = 30000)
    {
        // Returns false if the state is not reached in time. The slot is the host's index in the
        // tray's table.
        return PumpUntil([&] { return m_tray->GetHostState(slot) == state; }, ms);
    }

    // The pids of the held events of a host.
    std::vector<DWORD> EventPids(const std::string& host)
    {
        std::vector<DWORD> pids;
        for (const CHostEvent& e : m_tray->GetEvents())
        {
            DWORD pid = 0;
            // Records that cannot be parsed are left out, so the result can be shorter than the
            // host's list of events.
            if (e.GetHost() == host && ParseProcessRecord(e.GetRecord(), nullptr, nullptr, &pid))
                pids.push_back(pid);
        }
        return pids;
    }

    std::string m_app;
    // Above zero while a service runs; -1 before the start and after StopService.
    pid_t m_service = -1;
    int m_serviceIn = -1;
    CProcDetPusher m_pusher;
    std::vector<std::unique_ptr<CChild>> m_children;
};
