// What the application's commands need of the main window, so that they run the same with
// the console's frame and with no window at all (quick administration).
#pragma once

#include "platform/ui/Window.h"

#include <string>

class CMainFrame;

class IAppWindow
{
  public:
    virtual ~IAppWindow() = default;
    virtual HWND GetMainWindow() const = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void StartRecordBlink() = 0;
    virtual void StopRecordBlink() = 0;
    // The view id of the content pane shown (-1 for none) and its window (0 for none).
    virtual int GetActiveViewId() const = 0;
    virtual HWND GetActivePaneWindow() const = 0;
    virtual HWND GetTreeWindow() const = 0;
    // The active form pane takes over its data; FALSE when it refuses (TRUE without one).
    virtual BOOL CommitFormPane() = 0;
    // The tree selects its "Current" node.
    virtual void SelectCurrentView() = 0;
    // The toolbar's buttons follow what the commands allow now.
    virtual void UpdateToolbar() = 0;
    // The radio mark of a toolbar button (the shield modes).
    virtual void SetButtonChecked(UINT id, BOOL checked) = 0;
};

// The console's main frame as the commands see it.
class CFrameAppWindow : public IAppWindow
{
  public:
    explicit CFrameAppWindow(CMainFrame& frame) : m_frame(frame) {}

    HWND GetMainWindow() const override;
    void SetStatusText(const std::string& text) override;
    void StartRecordBlink() override;
    void StopRecordBlink() override;
    int GetActiveViewId() const override;
    HWND GetActivePaneWindow() const override;
    HWND GetTreeWindow() const override;
    BOOL CommitFormPane() override;
    void SelectCurrentView() override;
    void UpdateToolbar() override;
    void SetButtonChecked(UINT id, BOOL checked) override;

  private:
    CMainFrame& m_frame;
};
