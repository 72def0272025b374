// The real service program on a machine root of its own: an installation folder with a
// copy of QuillorvaneSrv and its "Config" folder, the layer's service manager, the scripted
// devices and session, the event log in a file; starting, stopping and reading what it
// logged and reported.
#pragma once

#include "ChildProcess.h"
#include "FileText.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/rpc/ProtectionService.h"
#include "common/users/UserManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/services/EventLog.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/ServiceRecords.h"
#include "service/module/ServiceModule.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

constexpr const char* SERVICE_NAME = "QuillorvaneSrv";
// The service loads every process of the machine at its start: under the sanitizers on a
// loaded machine that takes a while.
constexpr int SERVICE_START_MS = 120000;

// A test with a machine root of its own.
class CMachineTest : public ::testing::Test
{
  protected:
    CTempMachine m_machine;
};

// TBase gives the machine root (m_machine) and may skip in its SetUp.
template <class TBase> class CServiceRunFixture : public TBase
{
  protected:
    void SetUp() override
    {
        TBase::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        SetMachineSetting("ServiceManager", "layer");
        SetMachineSetting("SessionModel", "scripted");
        SetMachineSetting("EventLogFile", this->m_machine.Path("events.log"));
        m_app = this->m_machine.Path("app");
        std::filesystem::create_directories(m_app + "/Config");
        // The installation check wants the program in the installation folder itself.
        const std::string built = std::string(QV_BIN_DIR) + "/QuillorvaneSrv";
        std::error_code ec;
        std::filesystem::create_hard_link(built, ServiceProgram(), ec);
        if (ec)
            std::filesystem::copy_file(built, ServiceProgram());
        m_windowsApp = *LinuxPathToWindows(m_app);
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue("ApplicationPath", m_windowsApp), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        if (!this->IsSkipped())
            CheckServiceEnd();
        TBase::TearDown();
    }

    void CheckServiceEnd()
    {
        // No service outlives its test.
        CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        CServiceHandle s = OpenService(scm, SERVICE_NAME, SERVICE_ALL_ACCESS);
        if (s)
        {
            const SERVICE_STATUS_PROCESS st = Status();
            if (st.dwCurrentState != SERVICE_STOPPED && st.dwProcessId)
                ::kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
            WaitUntil([&] { return Status().dwCurrentState == SERVICE_STOPPED; }, 20000);
        }
        // What the sanitizers said about the service, once it has ended, is a failure of the
        // test.
        for (const pid_t pid : m_programs)
            EXPECT_TRUE(WaitUntil([&] { return pid <= 0 || ::kill(pid, 0) != 0; }, 30000)) << pid;
        const std::string output = ReadFileText(ServiceOutputPath(SERVICE_NAME));
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    }

    std::string ServiceProgram() const { return m_app + "/QuillorvaneSrv"; }

    // Runs the program with the arguments and waits for it: its exit code.
    int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return -1;
        const std::string program = ServiceProgram();
        const pid_t pid = ForkChild(
            [&]
            {
                ::dup2(pipeFds[1], 1);
                ::dup2(pipeFds[1], 2);
                ::close(pipeFds[0]);
                ::close(pipeFds[1]);
                std::vector<char*> argv{const_cast<char*>(program.c_str())};
                for (const auto& a : args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(program.c_str(), argv.data());
                return 127;
            });
        ::close(pipeFds[1]);
        const std::string text = ReadToEnd(pipeFds[0]);
        if (out)
            *out = text;
        return WaitChild(pid);
    }

    void Install() { ASSERT_EQ(RunProgram({"-SERVICE"}), 0); }

    CServiceHandle Service(DWORD access = SERVICE_ALL_ACCESS)
    {
        CServiceHandle scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        return OpenService(scm, SERVICE_NAME, access);
    }

    SERVICE_STATUS_PROCESS Status()
    {
        SERVICE_STATUS_PROCESS ex;
        DWORD needed = 0;
        if (!QueryServiceStatusEx(Service(SERVICE_QUERY_STATUS), SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE*>(&ex), sizeof ex, &needed))
            ex.dwCurrentState = 0;
        return ex;
    }
    bool WaitForState(DWORD state, int ms = SERVICE_START_MS)
    {
        return WaitUntil([&] { return Status().dwCurrentState == state; }, ms);
    }

    void Start()
    {
        ASSERT_TRUE(StartService(Service())) << GetLastError();
        m_programs.push_back(static_cast<pid_t>(Status().dwProcessId));
    }
    // Starts and waits until it runs.
    void StartRunning()
    {
        Start();
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << Status().dwCurrentState << "\n" << LogText();
    }
    void Stop()
    {
        SERVICE_STATUS st;
        ASSERT_TRUE(ControlService(Service(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED)) << LogText();
    }

    // The service's day file(s), all lines.
    std::string LogText() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(m_app + "/ErrorLog", ec))
            text += ReadFileText(f.path().string());
        return text;
    }
    // The texts of the log lines of a level, in order.
    std::vector<std::string> LogLines(const std::string& level = "") const
    {
        std::vector<std::string> out;
        std::istringstream in(LogText());
        std::string line;
        while (std::getline(in, line))
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t a = line.find('\t');
            const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
            if (b == std::string::npos)
                continue;
            if (level.empty() || line.substr(a + 1, b - a - 1) == level)
                out.push_back(line.substr(b + 1));
        }
        return out;
    }
    int CountLog(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : LogLines())
            n += l == text;
        return n;
    }
    // Whether the lines come in this order among the log's lines.
    ::testing::AssertionResult InOrder(const std::vector<std::string>& wanted) const
    {
        const auto lines = LogLines();
        size_t at = 0;
        for (const auto& w : wanted)
        {
            while (at < lines.size() && lines[at] != w)
                ++at;
            if (at == lines.size())
                return ::testing::AssertionFailure() << "missing or out of order: " << w;
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<CEventRecord> Events() const
    {
        std::vector<CEventRecord> out;
        std::istringstream in(ReadFileText(this->m_machine.Path("events.log")));
        std::string line;
        while (std::getline(in, line))
        {
            CEventRecord r;
            if (ParseEventLine(line, r))
                out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> EventTexts() const
    {
        std::vector<std::string> out;
        for (const auto& e : Events())
            out.push_back(std::string(EventTypeName(e.type)) + ": " + e.text);
        return out;
    }

    // An administrator "admin" with the password "secret" in the service's user database
    // (before the service starts).
    void AddAdministrator()
    {
        SetMachineSetting("PasswordHashIterations", "1000");
        CUserManager users(CUserManager::UsersFilePath(m_windowsApp));
        ASSERT_TRUE(users.AddUser("admin\tsecret\t3\tadministrator"));
        ASSERT_TRUE(users.Save());
    }
    // Makes the calls as that administrator, logged in over the local channel.
    void AsAdministrator(const std::function<void(CLIENT_CONTEXT_HANDLE&)>& calls)
    {
        std::string text;
        RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "", QV_RPC_LOCAL_ENDPOINT, nullptr,
                                &text);
        RPC_BINDING_HANDLE binding;
        ASSERT_EQ(RpcBindingFromStringBinding(text, &binding), RPC_S_OK);
        ProtectionService_SetImplicitBinding(binding);
        CLIENT_CONTEXT_HANDLE context{};
        LONG level = 0;
        char admin[32] = "";
        EXPECT_EQ(
            RPC_Connect(context, "admin", "secret", "Quillorvane", "TESTHOST", 0, 0, &level, admin),
            0);
        EXPECT_EQ(level, 3);
        calls(context);
        RPC_Disconnect(context);
        ProtectionService_SetImplicitBinding(nullptr);
        RpcBindingFree(&binding);
    }

    // The event is reported (the stop's comes just after the stopped state).
    bool WaitForEvent(const std::string& text)
    {
        return WaitUntil(
            [&]
            {
                const auto all = EventTexts();
                return std::find(all.begin(), all.end(), text) != all.end();
            });
    }

    static FILETIME SecondsFromNow(LONGLONG seconds)
    {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG t =
            ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
            static_cast<ULONGLONG>(seconds * 10000000LL);
        return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    }

    std::string m_app;
    std::string m_windowsApp;
    std::vector<pid_t> m_programs; // the service's programs the test started
};

using CServiceRunTest = CServiceRunFixture<CMachineTest>;
