// The console's main window in the test process, connected to the service's real RPC
// server, rule manager, user database and process monitor on the scripted device: what the
// window shows comes from the host as a console would get it.
#pragma once

#include "../ConsoleServiceFixture.h"

#include "common/registry/ProductValues.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/MainFrame.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/devices/ScriptedProcDetBackend.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"

#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <QTreeWidget>

class CFrameFixture : public CConsoleServiceFixture
{
  protected:
    void SetUp() override
    {
        CConsoleServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QvUi::AttachGuiThread() || QvUi::IsGuiThread());
        SetProfileKey(CONSOLE_PROFILE_KEY);
    }

    void TearDown() override
    {
        CloseFrame();
        StopConsoleService();
        // An application quit the test left pending would end every later modal loop at once.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&loop] { loop.exit(1); });
        EXPECT_EQ(1, loop.exec()) << "the application's quit is pending";
        CConsoleServiceFixture::TearDown();
    }

    void StartService(int mode = MONITOR_AND_SUSPEND) { StartConsoleService(mode); }

    // The main window, made and shown as the console's start makes it.
    void OpenFrame()
    {
        m_doc = std::make_unique<CQuillorvaneDoc>();
        m_frame = std::make_unique<CMainFrame>(*m_doc);
        m_app = std::make_unique<CQuillorvaneApp>(*m_doc, *m_frame);
        m_frame->SetApp(m_app.get());
        ASSERT_TRUE(m_frame->Create());
        m_frame->GetWidget()->show();
        QvUi::ProcessGuiEvents(0);
    }

    // ... and connected to the local host.
    void OpenConnected(BOOL readOnly = FALSE)
    {
        ASSERT_NO_FATAL_FAILURE(OpenFrame());
        ASSERT_TRUE(m_app->ConnectToHost("(local host)", "admin", "", readOnly));
        m_frame->SelectCurrentView();
        QvUi::ProcessGuiEvents(0);
    }

    void CloseFrame()
    {
        if (m_app)
            m_app->DisconnectFromHost();
        m_frame.reset();
        m_app.reset();
        m_doc.reset();
    }

    bool Until(const std::function<bool()>& f, int ms = 30000)
    {
        return PollUntil(f, ms, [] { QvUi::ProcessGuiEvents(5); });
    }

    // A rule of the host (record text fields: name, type, action, all processes).
    void AddRule(const std::string& name, int type, int allProcesses = 0)
    {
        const std::string text = name + "\t" + std::to_string(type) + "\t" +
                                 std::to_string(type ? 1 : 0) + "\t" +
                                 std::to_string(allProcesses) + "\t\t\t\t0\t0";
        ASSERT_EQ(0u, m_rules->AddRule(text.c_str())) << name;
    }

    // A program file registered on the host and bound to a rule.
    void AddBoundFile(const std::string& program, const std::string& rule)
    {
        const std::string path = Program(program);
        ASSERT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
        if (!rule.empty())
        {
            ASSERT_EQ(0u, m_rules->AddRuleToImage(rule.c_str(), path.c_str()));
        }
    }

    CLeftView& Tree() { return *m_frame->GetLeftView(); }
    std::string Label(QTreeWidgetItem* item) { return item ? item->text(0).toStdString() : ""; }
    // The labels of the top-level nodes, or of a node's children.
    std::vector<std::string> Labels(QTreeWidgetItem* parent = nullptr)
    {
        std::vector<std::string> labels;
        QTreeWidget* tree = Tree().GetTree();
        const int n = parent ? parent->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < n; ++i)
            labels.push_back(Label(parent ? parent->child(i) : tree->topLevelItem(i)));
        return labels;
    }

    CRecordingMessageBoxService m_boxes;
    std::unique_ptr<CQuillorvaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CQuillorvaneApp> m_app;
};
