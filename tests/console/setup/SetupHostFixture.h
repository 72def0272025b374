// The setup wizard's host: the service's real RPC server, rule manager and process monitor
// on the scripted device, over a machine root whose Windows folder, drive D:, registry and
// desktop associations hold a few programs of each kind the wizard offers.
#pragma once

#include "../ConsoleServiceFixture.h"
#include "FileText.h"

#include "common/registry/ProductValues.h"
#include "console/panes/setup/SetupWizardSheet.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/process/ProcessHold.h"
#include "platform/registry/Registry.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "service/setup/QVSetup.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QTableWidget>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>

// The service of the test runs among the machine's other processes (the test runner, other
// builds): a hold of any process that the test did not start is refused and remembered,
// so that a shield turned on can never stop them. The test's own programs are held for real.
class CBystanderHoldGuard : public IProcessHoldKeeper
{
  public:
    CBystanderHoldGuard() { SetProcessHoldKeeper(this); }
    ~CBystanderHoldGuard() override { SetProcessHoldKeeper(nullptr); }
    CBystanderHoldGuard(const CBystanderHoldGuard&) = delete;
    CBystanderHoldGuard& operator=(const CBystanderHoldGuard&) = delete;

    void AddOwn(DWORD pid)
    {
        std::lock_guard lock(m_cs);
        m_own.insert(pid);
    }
    std::set<DWORD> Refused()
    {
        std::lock_guard lock(m_cs);
        return m_refused;
    }

    bool KeeperSuspend(const CProcessHandle& process, DWORD* previous) override
    {
        return Refuse(process, previous, true);
    }
    // Nor is a hold that another program made on a bystander released or counted here.
    bool KeeperResume(const CProcessHandle& process, DWORD* previous) override
    {
        return Refuse(process, previous, false);
    }
    bool KeeperCount(const CProcessHandle& process, DWORD* count) override
    {
        return Refuse(process, count, false);
    }
    bool KeeperKeep(const CProcessHandle& process, BOOL* result) override
    {
        DWORD none = 0;
        if (!Refuse(process, &none, true))
            return false;
        *result = FALSE;
        return true;
    }

  private:
    // true (nothing held, count 0) for a process the test did not start.
    bool Refuse(const CProcessHandle& process, DWORD* value, bool hold)
    {
        std::lock_guard lock(m_cs);
        if (m_own.count(process.Pid()))
            return false;
        if (hold)
            m_refused.insert(process.Pid());
        *value = 0;
        return true;
    }

    std::mutex m_cs;
    std::set<DWORD> m_own;
    std::set<DWORD> m_refused;
};

class CSetupHostFixture : public CConsoleServiceFixture
{
  protected:
    void SetUp() override
    {
        CConsoleServiceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
        // The wizard's installation is the server fixture's, not the build's program folder.
        ASSERT_TRUE(ProductValue::ApplicationPath.Set(m_app));

        for (const char* file :
             {"Windows/system32/spoolsv.exe", "Windows/system32/svchost.exe",
              "Windows/system32/rundll32.exe", "Windows/explorer.exe", "Windows/cmd.exe",
              "Windows/system32/logon.scr", "Windows/system32/ribbons.scr", "d/apps/editor.exe",
              "d/apps/wscript.exe", "d/apps/writer.exe", "d/apps/mailer.exe",
              "d/suite/Tellwick.exe"})
            Copy("/bin/cat", file);
        // The reader leaves its arguments where the test can read them.
        const std::string reader = m_machine.Path("d/apps/reader.exe");
        WriteFileText(reader,
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" > " + m_machine.Path("reader.args") + "\n");
        ::chmod(reader.c_str(), 0755);
        // A drive of its own for the programs; C: stays the whole tree.
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(
            SetMachineSetting("Drive.D", m_machine.Path("d") + ";\\Device\\HarddiskVolume2;fixed"));
        ASSERT_TRUE(SetMachineSetting("ShellUser", "none"));

        Set(RUN_KEY_MACHINE, "Editor", "\"D:\\apps\\editor.exe\" -tray");
        Set(RUN_KEY_MACHINE, "Jobs", "\"D:\\apps\\wscript.exe\" D:\\apps\\job.vbs");
        Set(SUITE_KEY, SUITE_FOLDER_VALUE, "D:\\suite");
        Set("SOFTWARE\\Classes\\.doc", "", "docfile");
        Set("SOFTWARE\\Classes\\docfile\\shell\\open\\command", "", "D:\\apps\\writer.exe %1");
        Set(MAIL_CLIENTS_KEY, "", "Mailer");
        Set(std::string(MAIL_CLIENTS_KEY) + "\\Mailer\\shell\\open\\command", "",
            "\"D:\\apps\\mailer.exe\" -compose");

        // The desktop's RTF reader.
        const std::string config = m_machine.Path("xdg/config");
        const std::string data = m_machine.Path("xdg/data");
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(data + "/applications");
        WriteFileText(config + "/mimeapps.list",
                      "[Default Applications]\napplication/rtf=reader.desktop;\n");
        WriteFileText(data + "/applications/reader.desktop",
                      "[Desktop Entry]\nType=Application\nName=Reader\nExec=" + reader + " %U\n");
        for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", config},
                                          {"XDG_CONFIG_DIRS", config},
                                          {"XDG_DATA_HOME", data},
                                          {"XDG_DATA_DIRS", data}})
            ::setenv(name, value.c_str(), 1);
    }

    void TearDown() override
    {
        EXPECT_EQ(m_holds.Refused(), std::set<DWORD>{})
            << "the service held processes the test did not start";
        m_doc.reset();
        StopConsoleService();
        CConsoleServiceFixture::TearDown();
    }

    void Copy(const char* from, const std::string& to)
    {
        const std::string path = m_machine.Path(to);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
    }

    static void Set(const std::string& key, const char* name, const std::string& value)
    {
        CRegKey k;
        ASSERT_EQ(ERROR_SUCCESS, k.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS));
        ASSERT_EQ(ERROR_SUCCESS, k.SetStringValue(name, value));
    }

    // The service with its monitor in the shield mode.
    void StartHost(int shieldMode = MONITOR_ONLY)
    {
        ASSERT_NO_FATAL_FAILURE(StartServices());
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        // A new installation is not configured: no mode can be set back to that.
        if (shieldMode == MONITOR_NOT_CONFIGURED)
            ASSERT_EQ(m_monitor->GetMonitorTask(), MONITOR_NOT_CONFIGURED);
        else
            ASSERT_TRUE(m_monitor->SetMonitorTask(shieldMode));
        // The service knows only the programs that the device reports from here on: the
        // machine's others are not the test's to judge.
        ASSERT_TRUE(m_monitor->ClearCurrent());
        ASSERT_EQ(ERROR_SUCCESS, m_pusher.Connect());
        EnsureTestGuiThread();
    }

    // A session of the console's document with the host.
    void OpenDoc()
    {
        m_doc = std::make_unique<CQuillorvaneDoc>();
        ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE))
            << m_doc->GetLastErrorCode();
        ASSERT_TRUE(m_doc->IsWritable());
        ASSERT_TRUE(m_doc->LoadRules());
    }

    // The host only watching, then the console's session.
    void Connect()
    {
        ASSERT_NO_FATAL_FAILURE(StartHost());
        ASSERT_NO_FATAL_FAILURE(OpenDoc());
    }

    // A running program as the device reports it; it is in the document's current list
    // once this returns.
    void Run(const std::string& linuxPath, const std::string& commandLine)
    {
        const std::string program = *LinuxPathToWindows(linuxPath);
        m_children.push_back(StartPipedChild(program, program, commandLine));
        const CChild& c = *m_children.back();
        m_holds.AddOwn(c.pid);
        for (bool image : {false, true})
            ASSERT_EQ(ERROR_SUCCESS,
                      m_pusher.Push(StartNotice(c.pid, c.windowsPath, image, c.created),
                                    image ? PROCDET_NOTICE_IMAGE_LOADED : PROCDET_NOTICE_CREATED));
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                m_doc->LoadCurrentList();
                return m_doc->IsCurrentProcess(c.pid) == TRUE;
            },
            30000))
            << program;
    }

    CBystanderHoldGuard m_holds;
    CRecordingMessageBoxService m_boxes;
    std::unique_ptr<CQuillorvaneDoc> m_doc;
};
