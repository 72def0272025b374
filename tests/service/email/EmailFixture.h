// A notifier on a machine root of its own: the product key with the e-mail settings, a
// scripted resolver that sends "mail.test" and the "SMTP" service to the test's server,
// and the log lines.
#pragma once

#include "TempMachine.h"
#include "TimeAt.h"
#include "collections/LogLines.h"

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Clock.h"
#include "platform/net/Resolver.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Event.h"
#include "service/email/EmailNotifier.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

class CEmailTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        MvxThreadApiInit();
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_TRUE(m_resolver.AddHost("mail.test", "127.0.0.1"));
        SetResolver(&m_resolver);
        Configure(EMAIL_NOTIFY_BLOCKED, "qv@example.org", "mail.test", "Blocked programs",
                  "admin@example.org");
        m_notifier = CEmailNotifier::Create(m_stop);
    }

    void TearDown() override
    {
        if (m_notifier)
            m_notifier->StopThread();
        m_notifier.reset();
        SetResolver(nullptr);
    }

    // The "SMTP" service of the test's server.
    void UsePort(unsigned short port) { m_resolver.AddService("smtp", "tcp", port); }

    static void Configure(DWORD flags, const std::string& from, const std::string& server,
                          const std::string& subject, const std::string& sendList)
    {
        ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(flags));
        ASSERT_TRUE(ProductValue::EmailNotifyFrom.Set(from));
        ASSERT_TRUE(ProductValue::EmailNotifySmtpSrv.Set(server));
        ASSERT_TRUE(ProductValue::EmailNotifySubject.Set(subject));
        ASSERT_TRUE(ProductValue::EmailNotifySendList.Set(sendList));
    }

    // A process as the monitor publishes one the rules blocked.
    static CProcess Process(DWORD pid, int status = PROCESS_STATUS_BLOCKED,
                            const std::string& commandLine = "\"C:\\Tools\\tool.exe\" /run")
    {
        CProcess p(pid, "C:\\Tools\\tool.exe");
        p.SetStatus(status);
        p.SetProcessName("tool.exe");
        p.SetCommandLine(commandLine);
        p.SetLogonId("0:4711");
        p.SetUser("VM\\alice");
        p.SetParent("bash");
        p.SetPPid(321);
        p.SetTimestamp(At(2024, 3, 5, 7, 8, 9));
        return p;
    }

    // The ten lines of Process(pid) as a mail carries them.
    static std::vector<std::string> ProcessLines(DWORD pid)
    {
        return {"PID: " + std::to_string(pid),
                "Status: BLOCKED",
                "Name: tool.exe",
                "Path: C:\\Tools\\tool.exe",
                "Command Line: \"C:\\Tools\\tool.exe\" /run",
                "Logon ID: 0:4711",
                "User: VM\\alice",
                "Parent Name: bash",
                "Parent PID: 321",
                "Timestamp: 2024-03-05 07:08:09"};
    }

    CTempMachine m_machine;
    CLogLines m_log;
    CScriptedResolver m_resolver;
    CEvent m_stop{TRUE, FALSE};
    std::shared_ptr<CEmailNotifier> m_notifier;
};
