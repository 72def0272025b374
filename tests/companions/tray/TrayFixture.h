// The tray program in the test process (offscreen GUI thread) on a machine root of its own:
// a recording system tray, menu service and message boxes, a launcher that records the
// programs it is asked to start, and a clock the test advances.
#pragma once

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/tray/PendingProcess.h"
#include "common/tray/ProgramLauncher.h"
#include "common/tray/TrayHostValues.h"
#include "companions/tray/TrayApp.h"
#include "companions/tray/TrayResources.h"
#include "platform/base/Clock.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TrayIcon.h"
#include "tests/companions/ProcessRecord.h"
#include "tests/companions/SpyLauncher.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"
#include "WaitUntil.h"
#include "tests/platform/net/LoopbackListener.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port nobody listens on: connections to it are refused at once.
inline USHORT ClosedTcpPort()
{
    return CLoopbackListener(AF_INET, 0, false).Port();
}

constexpr const char* TEST_APP_FOLDER = "C:\\Program Files\\Quillorvane";

class CTrayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        RegisterTrayResources();
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        SetMachineSetting("RpcTcpPort", std::to_string(ClosedTcpPort()));
        SetClock(&m_clock);
    }

    void TearDown() override
    {
        m_tray.reset();
        QvUi::ProcessGuiEvents(0);
        SetClock(nullptr);
    }

    void MakeTray(const std::vector<std::string>& hosts = {}, bool userSession = true)
    {
        if (!hosts.empty())
        {
            ASSERT_EQ(WriteTrayHosts(hosts), ERROR_SUCCESS);
        }
        CTraySetup setup;
        setup.userSession = userSession;
        setup.appFolder = TEST_APP_FOLDER;
        setup.quit = [this](int code) { m_quit.push_back(code); };
        m_tray = std::make_unique<CTrayApp>(setup);
        ASSERT_TRUE(m_tray->Create());
    }

    HWND Tray() const { return m_tray->GetWindow(); }

    CRecordingTrayIconService::CIcon Icon()
    {
        CRecordingTrayIconService::CIcon icon;
        const bool shown = m_icons.GetIcon(Tray(), TRAY_ICON_ID, &icon);
        EXPECT_TRUE(shown);
        return icon;
    }

    // An event as a connection's worker delivers it.
    void Deliver(const std::string& host, const std::string& record)
    {
        const bool pending = IsPendingRecord(record);
        m_tray->RemoveProcessEvents(host, record.c_str());
        if (pending)
            m_tray->AddEvent(host, record);
        ASSERT_TRUE(PostMessageObject(Tray(), WM_TRAY_NEW_EVENT, pending ? 1 : 0,
                                      std::make_unique<CHostEvent>(host, record)));
        Pump();
    }

    // Runs the GUI thread until what was posted so far is handled.
    void Pump()
    {
        bool done = false;
        QvUi::PostToGuiThread([&done] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
    }

    std::vector<std::string> BalloonTexts()
    {
        std::vector<std::string> texts;
        for (const auto& b : m_icons.Balloons())
            texts.push_back(b.text);
        return texts;
    }

    CTempMachine m_machine;
    CManualClock m_clock{FILETIME_UNIX_EPOCH, 1000000};
    CRecordingTrayIconService m_icons;
    CRecordingMenuService m_menus;
    CRecordingMessageBoxService m_boxes;
    CSpyLauncher m_launcher;
    std::vector<int> m_quit;
    std::unique_ptr<CTrayApp> m_tray;
};
