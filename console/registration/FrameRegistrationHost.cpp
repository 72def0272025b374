/*
 * Keeps one host for each attached main frame and passes registration requests on to that frame's
 * status bar, panes and tree. Attaching makes the frame's host the default; detaching the default
 * one hands that role to a remaining host. The host refers to its frame, so the frame must be
 * detached before it goes away.
 */
#include "console/registration/FrameRegistrationHost.h"

#include "console/panes/PaneView.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/MainFrame.h"
#include "platform/ui/Resources.h"

#include <map>
#include <memory>

namespace
{
std::map<const CMainFrame*, std::unique_ptr<CFrameRegistrationHost>>& Attached()
{
    static std::map<const CMainFrame*, std::unique_ptr<CFrameRegistrationHost>> hosts;
    return hosts;
}
} // namespace

HWND CFrameRegistrationHost::GetOwnerWindow() const
{
    return m_frame.GetHwnd();
}

void CFrameRegistrationHost::SetStatusText(const std::string& text)
{
    m_frame.SetStatusText(text.empty() ? LoadString(IDS_IDLE_MESSAGE) : text);
}

void CFrameRegistrationHost::ReloadContentPane()
{
    // Without an active pane that has a window, nothing is posted.
    if (CQuillorvaneFrame* panes = m_frame.GetPaneFrame())
        if (CPaneView* pane = panes->GetActivePane(); pane && pane->GetSafeHwnd())
            PostMessage(pane->GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
}

void CFrameRegistrationHost::UpdateItemCounts()
{
    m_frame.UpdateItemCounts();
}

void CFrameRegistrationHost::AddRuleNode(CRule& rule)
{
    if (CLeftView* tree = m_frame.GetLeftView())
        tree->AddRuleNode(rule);
}

void AttachFrameRegistrationHost(CMainFrame& frame)
{
    auto& host = Attached()[&frame];
    // Attaching a frame again replaces its host, so the default is set anew right after.
    host = std::make_unique<CFrameRegistrationHost>(frame);
    SetDefaultRegistrationHost(host.get());
}

void DetachFrameRegistrationHost(CMainFrame& frame)
{
    auto& hosts = Attached();
    const auto it = hosts.find(&frame);
    if (it == hosts.end())
        return;
    // Compared before the erase, which destroys the host being compared.
    const bool wasDefault = &DefaultRegistrationHost() == it->second.get();
    hosts.erase(it);
    // Another window still open takes over.
    if (wasDefault)
        SetDefaultRegistrationHost(hosts.empty() ? nullptr : hosts.begin()->second.get());
}
