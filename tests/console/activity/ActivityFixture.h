// The file-activity pane against the service's real RPC server and process monitor on the
// scripted devices: two registered programs that their rule lets run, the pane shown in a
// frame, and the scripted file-activity device to push file events through.
#pragma once

#include "../../service/monitor/FileActivityFixture.h"
#include "../panes/PaneServiceFixture.h"

#include "console/panes/activity/BottomView.h"
#include "console/shell/ConsoleMessages.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

// The pane, counting the file events it is handed (also those a pause drops).
class CCountingBottomView : public CBottomView
{
  public:
    using CBottomView::CBottomView;
    LRESULT WindowProc(CWindowMessage& msg) override
    {
        if (msg.message == WM_FILE_EVENT)
            ++m_events;
        return CBottomView::WindowProc(msg);
    }
    int m_events = 0;
};

class CActivityFixture : public CPaneServiceFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CPaneServiceFixture::SetUp());
        m_other = Program("other");
        ASSERT_EQ(0u, m_rules->AddProcImage((m_other + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
        ASSERT_EQ(0u, m_rules->AddRuleToImage("allowed", m_other.c_str()));
        ASSERT_EQ(ERROR_SUCCESS, m_files.Connect());
        // The host's records of a program come from the service's own monitor.
        g_pProcessMonitor = m_monitor.get();
        g_pRuleManager = m_rules.get();
        m_frame->Show(m_pane);
    }
    void TearDown() override
    {
        m_pane.StopMonitor();
        m_files.Disconnect();
        CPaneServiceFixture::TearDown();
        g_pProcessMonitor = nullptr;
        g_pRuleManager = nullptr;
    }

    // A running program the monitor let run.
    CChild& Running(const std::string& name)
    {
        CChild& c = StartCat(name);
        PushStart(c);
        EXPECT_TRUE(Until([&] { return m_doc->IsCurrentProcess(c.pid); })) << name;
        return c;
    }

    // Sets the filter and waits until the host has the subscription.
    void Watch(LONG mode, DWORD pid, const std::string& path)
    {
        const int before = m_log.Count("New FM client");
        m_pane.SetFilter(mode, pid, path);
        ASSERT_TRUE(Until([&] { return m_log.Count("New FM client") > before; }));
    }

    // Pushes the records and waits until the pane was handed `expected` more events.
    void Push(const std::vector<CFileDetPush>& records, int expected)
    {
        const int before = m_pane.m_events;
        ASSERT_EQ(ERROR_SUCCESS, m_files.Push(records));
        ASSERT_TRUE(Until([&] { return m_pane.m_events >= before + expected; }))
            << m_pane.m_events - before << " of " << expected;
    }

    // The File column of every row.
    std::vector<std::string> Files()
    {
        std::vector<std::string> files;
        for (int row = 0; row < m_pane.GetListCtrl().GetItemCount(); ++row)
            files.push_back(m_pane.GetListCtrl().GetItemText(row, 3));
        return files;
    }

    QScrollBar* ScrollBar()
    {
        auto* view = qobject_cast<QAbstractScrollArea*>(m_pane.GetListCtrl().GetWidget());
        return view ? view->verticalScrollBar() : nullptr;
    }

    std::string m_other;
    CFileDetPusher m_files;
    CCountingBottomView m_pane{*m_doc};
};
