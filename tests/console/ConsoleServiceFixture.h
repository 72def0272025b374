// The service's parts that a console in the test process talks to: the real RPC server,
// rule manager, user database and process monitor on the scripted process-creation device,
// with the console's side in place (the documents' callbacks, the installation folder).
#pragma once

#include "../service/rpcserver/ProceduresFixture.h"

#include "common/registry/ProductValues.h"
#include "console/shell/DocumentCallbacks.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/files/DriveMap.h"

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

    // The test's side of the scripted process-creation device.
    CProcDetPusher m_pusher;
};
