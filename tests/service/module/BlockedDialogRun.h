// The real service with its blocked-process dialog, seen from another process: copies of
// cat announced to the service's scripted device, their records read over RPC, and the
// service's dialog found among the machine's windows and clicked through the message bus.
//
//   class MyTest : public CBlockedDialogRun<CServiceRunTest> {};
//   StartShielded();                 // the service running in shield mode 10
//   CChild& c = StartAnnounced("x"); // a program the rules do not know: held BLOCKED
//   HWND dialog = WaitDialog();      // the service's dialog is shown
//   Click(dialog, IDC_RT_RESUME);    // as the user's click: the control's command
//   StopService();                   // the login ends, then the service stops
#pragma once

#include "RpcFault.h"
#include "ServiceRunFixture.h"

#include "common/rpc/ProtectionService.h"
#include "platform/session/SessionModel.h"
#include "platform/ui/EnumWindows.h"
#include "platform/ui/Window.h"
#include "service/resterm/ResTermIds.h"
#include "tests/service/monitor/MonitorFixture.h"

#include <optional>

template <class TBase> class CBlockedDialogRun : public TBase
{
  protected:
    void SetUp() override
    {
        TBase::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        MvxThreadApiInit();
        std::filesystem::create_directories(this->m_machine.Path("bin"));
    }

    void TearDown() override
    {
        Disconnect();
        TBase::TearDown();
        m_children.clear();
    }

    // The user's session: the desktop (the user's own by default) with its taskbar, on the
    // display (none: the service's windows are drawn offscreen).
    static void SetSession(const std::string& display = "",
                           const std::string& desktop = DESKTOP_DEFAULT)
    {
        CSessionState session;
        session.inputDesktop = desktop;
        session.taskbar = true;
        session.display = display;
        ASSERT_TRUE(SetScriptedSession(session));
    }

    // Installed, running and holding what the rules block, with an administrator's login
    // kept for the test's reads. The mode is set over RPC once the service runs: a start in
    // mode 10 would judge every process of the machine at once.
    void StartShielded()
    {
        this->AddAdministrator();
        ASSERT_NO_FATAL_FAILURE(this->Install());
        ASSERT_NO_FATAL_FAILURE(this->StartRunning());
        std::string text;
        RpcStringBindingCompose(nullptr, RPC_PROTSEQ_LOCAL, "", QV_RPC_LOCAL_ENDPOINT, nullptr,
                                &text);
        ASSERT_EQ(RpcBindingFromStringBinding(text, &m_binding), RPC_S_OK);
        ProtectionService_SetImplicitBinding(m_binding);
        LONG level = 0;
        char admin[32] = "";
        ASSERT_EQ(RPC_Connect(m_context, "admin", "secret", "Quillorvane", "TESTHOST", 0, 0, &level,
                              admin),
                  0);
        m_connected = true;
        ASSERT_EQ(RPC_MonitorSetTask(m_context, MONITOR_AND_SUSPEND), 0);
        ASSERT_EQ(m_pusher.Connect(), ERROR_SUCCESS);
    }

    // Stops the service; the login ends with it.
    void StopService()
    {
        Disconnect();
        ASSERT_NO_FATAL_FAILURE(this->Stop());
    }

    void Disconnect()
    {
        m_pusher.Disconnect();
        if (m_connected)
            CodeOf([&] { RPC_Disconnect(m_context); });
        m_connected = false;
        ProtectionService_SetImplicitBinding(nullptr);
        if (m_binding)
            RpcBindingFree(&m_binding);
        m_binding = nullptr;
    }

    static void SetDialogFlag(bool on)
    {
        ASSERT_TRUE(ProductValue::MonitorFlags.Set(on ? MONITOR_FLAG_BLOCK_DIALOG : 0));
    }

    // A copy of cat under the machine root, started and announced as the driver reports a
    // new program: its creation and its image load in one burst.
    CChild& StartAnnounced(const std::string& name)
    {
        const std::string copy = this->m_machine.Path("bin/" + name);
        if (!std::filesystem::exists(copy))
            std::filesystem::copy_file("/bin/cat", copy);
        const std::string windowsPath = *ProgramPathToWindows(copy);
        m_children.push_back(StartPipedChild(windowsPath, windowsPath, "\"" + windowsPath + "\""));
        CChild& child = *m_children.back();
        const std::string created = StartNotice(child.pid, windowsPath, false, child.created);
        const std::string loaded = StartNotice(child.pid, windowsPath, true, child.created);
        EXPECT_EQ(m_pusher.PushBatch(
                      {{created, PROCDET_NOTICE_CREATED}, {loaded, PROCDET_NOTICE_IMAGE_LOADED}}),
                  ERROR_SUCCESS);
        return child;
    }

    // The service's record of the process (procedure 40), none when it has none.
    std::optional<CProcess> Record(DWORD pid)
    {
        char text[1025] = "";
        LONG rc = -1;
        if (CodeOf([&] { rc = RPC_GetProcessByPid(m_binding, static_cast<LONG>(pid), 0, text); }) !=
            RPC_S_OK)
            return std::nullopt;
        CProcess p(INVALID_PID, "");
        if (rc != 0 || !p.FromString(text))
            return std::nullopt;
        return p;
    }
    bool WaitStatus(DWORD pid, int status)
    {
        return WaitUntil(
            [&]
            {
                const auto p = Record(pid);
                return p && p->GetStatus() == status;
            },
            30000);
    }

    // The service's shown dialog: its visible top-level window with the dialog's text.
    HWND ShownDialog()
    {
        const DWORD service = this->Status().dwProcessId;
        HWND found = 0;
        EnumWindows(
            [&](const CEnumWindowInfo& w)
            {
                if (w.pid == service && w.text == "Quillorvane" && (w.style & WS_VISIBLE) &&
                    w.rect.right > w.rect.left && w.rect.bottom > w.rect.top)
                    found = w.hwnd;
                return found == 0;
            });
        return found;
    }
    HWND WaitDialog()
    {
        HWND dialog = 0;
        WaitUntil([&] { return (dialog = ShownDialog()) != 0; }, 30000);
        return dialog;
    }
    bool WaitNoDialog()
    {
        return WaitUntil([&] { return ShownDialog() == 0; }, 30000);
    }

    // What a click on the control gives the dialog.
    static void Click(HWND dialog, int control)
    {
        ASSERT_TRUE(PostMessage(dialog, WM_COMMAND, static_cast<WPARAM>(control), 0))
            << GetLastError();
    }

    CProcDetPusher m_pusher;
    RPC_BINDING_HANDLE m_binding = nullptr;
    CLIENT_CONTEXT_HANDLE m_context{};
    bool m_connected = false;
    std::vector<std::unique_ptr<CChild>> m_children;
};
