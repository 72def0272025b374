// The service's parts that a console in the test process talks to: the real RPC server,
// rule manager, user database and process monitor on the scripted process-creation device,
// with the console's side in place (the documents' callbacks, the installation folder).
#pragma once

#include "../service/rpcserver/ProceduresFixture.h"
#include "FileText.h"

#include "common/model/FullName.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/registry/ProductValues.h"
#include "console/shell/DocumentCallbacks.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"
#include "service/rules/RuleManager.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The service's log folder on the machine root, which every user may write to.
inline void UseServiceLogFolder(const CTempMachine& machine)
{
    const std::string logs = machine.Path("logs");
    std::filesystem::create_directories(logs);
    ::chmod(logs.c_str(), 01777);
    ASSERT_TRUE(ProductValue::LogPath.Set(*LinuxPathToWindows(logs)));
}

// Every line the programs wrote to the log folder of UseServiceLogFolder.
inline std::string ServiceLogText(const CTempMachine& machine)
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(machine.Path("logs")))
        all += ReadFileText(entry.path().string());
    return all;
}

class CConsoleServiceFixture : public CProceduresFixture
{
  protected:
    void SetUp() override
    {
        CProceduresFixture::SetUp();
        // The server's fixture put a receiver of its own in place: the documents get theirs.
        CDocumentCallbacks::Instance().Register();
        // The console's installation: the folder of its programs.
        ASSERT_TRUE(ProductValue::ApplicationPath.Set(*LinuxPathToWindows(QV_BIN_DIR)));
    }

    // The service's parts with the monitor started in the mode and the device connected.
    void StartConsoleService(int mode)
    {
        ASSERT_NO_FATAL_FAILURE(StartServices());
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        ASSERT_TRUE(m_monitor->SetMonitorTask(mode));
        ASSERT_EQ(ERROR_SUCCESS, m_pusher.Connect());
    }

    // What StartConsoleService started, as far as it got.
    void StopConsoleService()
    {
        m_pusher.Disconnect();
        if (m_module)
            StopServer();
        if (m_monitor)
        {
            m_stop.Set();
            m_monitor->Stop();
        }
    }

    // The creation notice (with the name) and the image notice (with the path) of a started
    // program, as the driver reports them; the test process is its parent.
    void PushStart(const CChild& c)
    {
        for (const auto& [kind, path] : {std::pair{PROCDET_NOTICE_CREATED, std::string()},
                                         std::pair{PROCDET_NOTICE_IMAGE_LOADED, c.windowsPath}})
        {
            CProcess p(c.pid, path.c_str());
            p.SetStatus(PROCESS_STATUS_RUNNING);
            if (path.empty())
                p.SetProcessName(c.windowsPath.substr(c.windowsPath.find_last_of('\\') + 1));
            p.SetCreateTime(c.created);
            p.SetPPid(static_cast<LONG>(::getpid()));
            std::string text;
            p.ToString(text);
            ASSERT_EQ(ERROR_SUCCESS, m_pusher.Push(text, kind));
        }
    }

    // The file under bin/ no longer matches the checksum the host stored.
    void Modify(const std::string& program)
    {
        std::ofstream(m_machine.Path("bin/" + program), std::ios::app) << "a patch";
    }
    // What the host's rule manager says of a path: "unregistered", "modified" or "same".
    std::string HostState(const std::string& path)
    {
        DWORD stored = 0;
        if (!m_rules->FindProcImage(path, &stored))
            return "unregistered";
        return stored == ChecksumOf(path) ? "same" : "modified";
    }
    // The names of the rules the host binds to the file, in its order.
    std::vector<std::string> HostRules(const std::string& path)
    {
        return EachText<64>([&](DWORD i, char* name, DWORD size)
                            { return m_rules->GetImageRule(path, i, name, size); });
    }
    // The host's own record of a program file.
    CProcessImage HostImage(const std::string& path)
    {
        CProcessImage image("");
        EXPECT_EQ(0u, m_rules->GetProcImage(CFullName(path), image)) << path;
        return image;
    }
    // The command lines the host allows for the file, in its order.
    std::vector<std::string> HostCommandLines(const std::string& path)
    {
        return EachText<1025>([&](DWORD i, char* line, DWORD size)
                              { return m_rules->GetCmdLine(path, i, line, size); });
    }

    // The texts get(i, buffer, size) gives for i = 0, 1, ... until it fails (non-zero).
    template <size_t N, class TGet> static std::vector<std::string> EachText(TGet get)
    {
        std::vector<std::string> texts;
        char text[N];
        for (DWORD i = 0; get(i, text, static_cast<DWORD>(N)) == 0; ++i)
            texts.emplace_back(text);
        return texts;
    }

    // The test's side of the scripted process-creation device.
    CProcDetPusher m_pusher;
};
