// The console's dialogs against the service's real RPC server, rule manager and process
// monitor (not started) on the test's machine root: a document of this process logged in as
// the administrator over the local channel, with its lists loaded.
#pragma once

#include "../ConsoleServiceFixture.h"

#include "common/registry/ProductValues.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QWidget>

#include <cstdlib>
#include <sys/stat.h>

class CDialogHostFixture : public CProceduresFixture
{
  protected:
    void SetUp() override
    {
        CProceduresFixture::SetUp();
        CDocumentCallbacks::Instance().Register();
        ASSERT_NO_FATAL_FAILURE(UseServiceLogFolder(m_machine));
    }

    void TearDown() override
    {
        m_doc.reset();
        if (m_module)
            StopServer();
        CProceduresFixture::TearDown();
    }

    // The service's parts, then the console's session with its rules loaded.
    void Connect()
    {
        ASSERT_NO_FATAL_FAILURE(StartServices());
        EnsureTestGuiThread();
        m_doc = std::make_unique<CQuillorvaneDoc>();
        ASSERT_TRUE(m_doc->Connect("", "admin", "", FALSE, TRUE, FALSE))
            << m_doc->GetLastErrorCode();
        ASSERT_TRUE(m_doc->IsWritable());
        ASSERT_TRUE(m_doc->LoadRules());
    }

    // A rule of the host, not global: an allow rule, except the Quarantine, which is a
    // block rule that terminates as the setup makes it.
    void AddHostRule(const std::string& name)
    {
        const char* typeAndAction = name == "Quarantine" ? "\t1\t2" : "\t0\t0";
        ASSERT_EQ(0u, m_rules->AddRule((name + typeAndAction + "\t0\t\t\t\t0\t0").c_str())) << name;
    }

    CRecordingMessageBoxService m_boxes;
    std::unique_ptr<CQuillorvaneDoc> m_doc;
};
