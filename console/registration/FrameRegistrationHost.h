// The registration road inside the console's main window: its dialogs over the window, the
// status bar's text, the content pane reloaded and the tree's counts and rule nodes.
#pragma once

#include "console/registration/RegistrationHost.h"

class CMainFrame;

class CFrameRegistrationHost : public IRegistrationHost
{
  public:
    explicit CFrameRegistrationHost(CMainFrame& frame) : m_frame(frame) {}

    HWND GetOwnerWindow() const override;
    void SetStatusText(const std::string& text) override;
    void ReloadContentPane() override;
    void UpdateItemCounts() override;
    void AddRuleNode(CRule& rule) override;

  private:
    CMainFrame& m_frame;
};

// The frame's host becomes the road's default for as long as the frame lives (the panes and
// dialogs that call the road without naming a host get it).
void AttachFrameRegistrationHost(CMainFrame& frame);
void DetachFrameRegistrationHost(CMainFrame& frame);
