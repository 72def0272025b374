// What the console's frame does for a pane, for the pane tests: a main window that forwards
// the document's process events to the active pane as the frame does, a parent window for
// the panes' windows, and a host that records what the panes ask of the frame.
#pragma once

#include "../../platform/ui/UiTestSupport.h"

#include "common/model/Process.h"
#include "console/panes/PaneView.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class CPaneFrame : public IPaneHost
{
  public:
    CPaneFrame()
    {
        EnsureTestGuiThread();
        m_window = new QWidget;
        m_window->resize(900, 500);
        m_window->show();
        m_main = RegisterWindow(m_window, "QVConsoleFrame",
                                [this](CWindowMessage& msg) -> LRESULT
                                {
                                    if (msg.message == WM_PROCESS_NOTIFY && Active())
                                        return Active()->WindowProc(msg);
                                    if (msg.message == WM_COMMAND)
                                        m_commands.push_back(LOWORD(msg.wParam));
                                    return 0;
                                });
        SetMessageDialogParent(m_main);
    }
    ~CPaneFrame() override
    {
        SetMessageDialogParent(0);
        if (Active())
            Active()->DestroyWindow();
        DestroyWindow(m_main);
    }

    // Shows a pane as the frame's switch does: its window is made, it becomes active and
    // gets its initial update.
    void Show(CPaneView& pane)
    {
        if (Active() && Active() != &pane)
        {
            Active()->OnActivateView(FALSE);
            Active()->DestroyWindow();
        }
        pane.SetHost(this);
        ASSERT_NE(0u, pane.Create(m_main, "pane"));
        m_active = &pane;
        m_activeWidget = pane.GetWidget();
        if (QWidget* w = pane.GetWidget())
        {
            w->setGeometry(0, 0, m_window->width(), m_window->height());
            w->show();
        }
        pane.OnInitialUpdate();
        pane.OnActivateView(TRUE);
    }

    void SetStatusText(const std::string& text) override { m_status.push_back(text); }
    void SetStatusTextId(UINT id) override
    {
        m_status.push_back(id == IDS_IDLE_MESSAGE ? "Ready" : LoadString(id));
    }
    HWND GetMainWindow() const override { return m_main; }
    void UpdateItemCounts() override { ++m_countUpdates; }
    BOOL SelectTreeItem(int kind, const std::string& label) override
    {
        m_treeSelections.push_back(std::to_string(kind) + " " + label);
        return TRUE;
    }
    BOOL SetFileActivityFilter(LONG filter, DWORD pid, const std::string& path) override
    {
        m_fileFilters.push_back(std::to_string(filter) + " " +
                                std::to_string(static_cast<LONG>(pid)) + " " + path);
        return TRUE;
    }

    HWND Main() const { return m_main; }
    // The active pane while its window lives (a pane that went took its window along).
    CPaneView* Active() const { return m_activeWidget ? m_active : nullptr; }
    QWidget* Window() const { return m_window; }
    std::string LastStatus() const { return m_status.empty() ? "" : m_status.back(); }

    QWidget* m_window = nullptr;
    HWND m_main = 0;
    CPaneView* m_active = nullptr;
    QPointer<QWidget> m_activeWidget;
    std::vector<std::string> m_status;
    std::vector<UINT> m_commands;
    std::vector<std::string> m_treeSelections;
    std::vector<std::string> m_fileFilters;
    int m_countUpdates = 0;
};

// A process record text with every field the panes show.
struct CProcessFields
{
    DWORD pid = 0;
    int status = PROCESS_STATUS_RUNNING;
    std::string path = "";
    std::string name = ""; // empty: the file name of the path
    std::string user = "";
    std::string parent = "";
    std::string commandLine = "";
    std::string allowedBy = "";
    std::string blockedBy = "";
    BOOL validChecksum = TRUE;
    DWORD cmdLineMask = 0;
    DWORD timestamp = 0;

    std::string Text() const
    {
        CProcess p(pid, path.c_str());
        p.SetStatus(status);
        p.SetProcessName(name.empty() ? path.substr(path.find_last_of('\\') + 1) : name);
        p.SetUser(user);
        p.SetParent(parent);
        p.SetCommandLine(commandLine);
        p.SetAllowedBy(allowedBy);
        p.SetBlockedBy(blockedBy);
        p.SetValidChecksum(validChecksum);
        p.SetCmdLineMask(cmdLineMask);
        p.SetCreateTime(FILETIME{1000u + pid, 30000000u});
        p.SetTimestamp(FILETIME{timestamp ? timestamp : 2000u + pid, 30000000u});
        std::string text;
        p.ToString(text);
        return text;
    }
};

// Plays the user in a modal dialog "Quillorvane" of this thread: act(dialog) runs while the
// dialog is up and returns true when it is done with it; the dialogs seen are counted.
class CDialogUser
{
  public:
    explicit CDialogUser(std::function<bool(HWND)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const HWND dialog = FindWindow("#32770", "Quillorvane");
                             if (m_busy || !dialog || !IsWindowVisible(dialog) || dialog == m_last)
                                 return;
                             // The act may run events itself (a picture of the screen).
                             m_busy = true;
                             if (m_act(dialog))
                             {
                                 m_last = dialog;
                                 ++m_seen;
                             }
                             m_busy = false;
                         });
        m_timer.start(10);
    }
    int Seen() const { return m_seen; }

    static void Click(HWND dialog, int id)
    {
        qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, id)))->click();
    }

  private:
    std::function<bool(HWND)> m_act;
    QTimer m_timer;
    HWND m_last = 0;
    int m_seen = 0;
    bool m_busy = false;
};
