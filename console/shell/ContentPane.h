// The panes of the console's right-hand frame. A pane is a controller that lives as long as
// the frame wants it (the persistent panes for the whole program) and makes its widget on
// demand each time it is shown, under the parent the frame gives; the frame destroys the
// widget when another pane is shown. The widget is a registered window, so that messages
// reach the pane like those of any window.
#pragma once

#include "console/shell/ViewIds.h"
#include "platform/ui/Window.h"

#include <string>

class CQuillorvaneDoc;
class QWidget;

class CContentPane
{
  public:
    explicit CContentPane(CQuillorvaneDoc& doc) : m_doc(doc) {}
    virtual ~CContentPane();
    CContentPane(const CContentPane&) = delete;
    CContentPane& operator=(const CContentPane&) = delete;

    // Makes the pane's widget as a child of parent with the title as its window text and
    // registers it; the handle (0 on failure).
    HWND CreatePaneWindow(QWidget* parent, const std::string& title, UINT viewId);
    // The widget goes; the controller stays.
    void DestroyPaneWindow();
    HWND GetPaneWindow() const { return m_hwnd; }
    QWidget* GetPaneWidget() const;
    // The view id the frame showed the pane for (the window's user data).
    UINT GetViewId() const { return m_viewId; }

    // A list pane: the frame's view-style commands apply to it.
    virtual BOOL IsListPane() const { return FALSE; }
    // A pane of process records: it takes the live records (WM_PROCESS_NOTIFY).
    virtual BOOL IsProcessPane() const { return FALSE; }
    // The list style (LVS_ICON 0, LVS_REPORT 1, LVS_SMALLICON 2, LVS_LIST 3).
    virtual void SetListStyle(DWORD style) { m_listStyle = style; }
    DWORD GetListStyle() const { return m_listStyle; }
    // The frame's node object (for program-file panes, the rule filter).
    virtual void SetObject(void* object) { m_object = object; }
    void* GetObject() const { return m_object; }
    // Runs after the widget was made and shown.
    virtual void OnInitialUpdate() {}
    // A command routed to the pane: TRUE when handled.
    virtual BOOL OnCommand(UINT id)
    {
        (void)id;
        return FALSE;
    }
    // Whether the pane serves the command, and whether it is enabled now.
    virtual BOOL OnUpdateCommand(UINT id, BOOL* enabled)
    {
        (void)id, (void)enabled;
        return FALSE;
    }
    // Shows and selects the process (quick administration); FALSE when the pane has no
    // such row.
    virtual BOOL SelectProcess(DWORD pid)
    {
        (void)pid;
        return FALSE;
    }

  protected:
    // The pane's widget under parent (not yet registered).
    virtual QWidget* CreateWidget(QWidget* parent) = 0;
    // Messages to the pane's window (the default: DefWindowProc).
    virtual LRESULT OnMessage(CWindowMessage& msg);

    CQuillorvaneDoc& m_doc;

  private:
    HWND m_hwnd = 0;
    UINT m_viewId = 0;
    DWORD m_listStyle = 1;
    void* m_object = nullptr;
};

// The window class of list panes.
constexpr const char* LIST_PANE_CLASS = "SysListView32";

// A view that a later part of the console fills: an empty list.
class CFrmEmpty : public CContentPane
{
  public:
    using CContentPane::CContentPane;

  protected:
    QWidget* CreateWidget(QWidget* parent) override;
};
