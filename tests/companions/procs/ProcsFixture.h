// The notification centre in the test process (offscreen GUI thread) with a window of the
// test in the tray's place: it records what the centre sends and posts it, and answers
// WM_TRAY_QUERY_PENDING from the test's table.
#pragma once

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/tray/HostEvent.h"
#include "common/tray/HostLogin.h"
#include "common/tray/TrayHostValues.h"
#include "companions/procs/HostListDlg.h"
#include "companions/procs/ProcListDlg.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsApp.h"
#include "companions/procs/QVProcsDlg.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "tests/companions/ProcessRecord.h"
#include "tests/companions/SpyLauncher.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>

// SetUp does not open the centre, so a test can store hosts, states or a window place first and
// then call Open.
class CProcsTest : public ::testing::Test
{
  protected:
    // The console's path is built from ApplicationPath, so the tests expect C:\QV\Quillorvane.exe
    // as the program started.
    void SetUp() override
    {
        EnsureTestGuiThread();
        RegisterProcsResources();
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(product.SetStringValue("ApplicationPath", "C:\\QV"), ERROR_SUCCESS);
        auto* tray = new QWidget;
        m_tray = RegisterWindow(
            tray, "QVTRAY",
            [this](CWindowMessage& msg) -> LRESULT
            {
                if (msg.message == WM_COPYDATA)
                {
                    // The block is only valid while the message is handled, so the login is
                    // unpacked and stored here.
                    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam);
                    if (auto login = CHostLogin::FromPacked(block->lpData, block->cbData))
                        m_logins.push_back(*login);
                    return TRUE;
                }
                if (msg.message < WM_USER)
                    return 0;
                // An entry reads message:wParam:lParam, with the message counted from WM_USER.
                // WM_USER + 232 with 0 and 1 becomes "232:0:1".
                m_trayLog.push_back(std::to_string(msg.message - WM_USER) + ":" +
                                    std::to_string(msg.wParam) + ":" + std::to_string(msg.lParam));
                // A pid that is not in m_pending counts as still waiting.
                if (msg.message == WM_TRAY_QUERY_PENDING)
                    return m_pending.count(static_cast<DWORD>(msg.lParam))
                               ? m_pending[static_cast<DWORD>(msg.lParam)]
                               : 1;
                return 0;
            });
        CQVProcsApp::Get().m_trayWindow = m_tray;
    }

    void TearDown() override
    {
        // The dialog goes first, while the tray window it sends to still exists.
        m_dlg.reset();
        DestroyWindow(m_tray);
        CQVProcsApp::Get().m_trayWindow = 0;
        QvUi::ProcessGuiEvents(0);
    }

    // Called again, it builds the new dialog before the old one is destroyed by the assignment.
    void Open()
    {
        m_dlg = std::make_unique<CQVProcsDlg>();
        ASSERT_NE(m_dlg->Create(), 0u);
        Pump();
    }

    // Posts a marker to the GUI thread and waits until it has run, so that work queued earlier is
    // done before the test looks at results.
    void Pump()
    {
        bool done = false;
        QvUi::PostToGuiThread([&done] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
    }

    // Usable only after Open, as is Hosts().
    CProcListDlg& Procs() { return *m_dlg->GetProcList(); }
    CHostListDlg& Hosts() { return *m_dlg->GetHostList(); }

    // Returns what the Processes page answers: 1 for an event it took, 0 for a packet it ignored.
    LRESULT SendEvent(const std::string& host, const std::string& record, ULONG_PTR dwData = 0)
    {
        return SendPacket(CHostEvent(host, record).GetPacked(), dwData);
    }
    // Takes raw bytes, so a test can also send malformed packets. SendMessage returns after the
    // page has answered, which keeps the local block valid long enough.
    LRESULT SendPacket(const std::string& bytes, ULONG_PTR dwData = 0)
    {
        COPYDATASTRUCT block;
        block.dwData = dwData;
        block.cbData = static_cast<DWORD>(bytes.size());
        block.lpData = bytes.empty() ? nullptr : bytes.data();
        return SendMessage(Procs().GetWindow(), WM_COPYDATA, m_tray,
                           reinterpret_cast<LPARAM>(&block));
    }

    // Joins the cells of each row with "|", in the order the page shows them.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (int i = 0; i < Procs().GetRowCount(); ++i)
        {
            std::string line;
            for (const std::string& t : Procs().GetRow(i))
                line += (line.empty() ? "" : "|") + t;
            rows.push_back(line);
        }
        return rows;
    }

    // Replaces the selection. Each index must name an existing row, as topLevelItem gives null for
    // others.
    void SelectRows(QTreeWidget* list, const std::vector<int>& rows)
    {
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
    }

    CTempMachine m_machine;
    CRecordingMessageBoxService m_boxes;
    CSpyLauncher m_launcher;
    HWND m_tray = 0;
    std::vector<std::string> m_trayLog;
    // The logins the tray was given.
    std::vector<CHostLogin> m_logins;
    // The answer to the pending query, by pid.
    std::map<DWORD, LRESULT> m_pending;
    std::unique_ptr<CQVProcsDlg> m_dlg;
};
