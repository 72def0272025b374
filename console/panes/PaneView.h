// The content panes of the console's right-hand frame. A pane is a controller that lives as
// long as the frame keeps it; its window is made anew (Create) each time the frame shows it
// and destroyed when another pane takes its place, so rows, sort order and the like that
// must survive a switch live in the pane object. The frame reaches the pane by command id
// and by the messages it forwards; the pane reaches the frame through IPaneHost.
#pragma once

#include "platform/ui/Window.h"

#include <QObject>

#include <string>

class CQuillorvaneDoc;
class QWidget;

// The idle text of the status bar ("Ready").
constexpr UINT IDS_IDLE_MESSAGE = 57345;

// What a pane asks of the frame around it.
class IPaneHost
{
  public:
    virtual ~IPaneHost() = default;
    // Status pane 0; SetStatusTextId loads the string (57345 restores the idle text).
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetStatusTextId(UINT id) = 0;
    // The main window (commands posted there are routed to the active pane).
    virtual HWND GetMainWindow() const = 0;
    // The tree updates the counts of its process nodes.
    virtual void UpdateItemCounts() {}
    // The tree selects its node of that kind and label, which switches the view.
    virtual BOOL SelectTreeItem(int kind, const std::string& label)
    {
        (void)kind, (void)label;
        return FALSE;
    }
    // The tree shows the help topic of its selected node; FALSE when it has none.
    virtual BOOL ShowContextHelp() { return FALSE; }
    // The file-activity pane shows the activities of a program file or process (filter 2
    // or 3, pid -1 for a program file); FALSE when there is none.
    virtual BOOL SetFileActivityFilter(LONG filter, DWORD pid, const std::string& path)
    {
        (void)filter, (void)pid, (void)path;
        return FALSE;
    }
};

class CPaneView
{
  public:
    explicit CPaneView(CQuillorvaneDoc& doc);
    virtual ~CPaneView();
    CPaneView(const CPaneView&) = delete;
    CPaneView& operator=(const CPaneView&) = delete;

    // Makes the pane's window as a child of the parent window (a window made before is
    // destroyed first) with the title as its text; then OnCreate runs. The handle, 0 when
    // the parent is no window of this process.
    HWND Create(HWND parent, const std::string& title = "");
    // Destroys the window; the pane object stays. Nothing happens without a window.
    void DestroyWindow();
    HWND GetSafeHwnd() const { return m_hwnd; }
    QWidget* GetWidget() const;

    // The frame calls these after Create (once the pane is active and shown) and when the
    // pane becomes or stops being the active view.
    virtual void OnInitialUpdate() {}
    virtual void OnActivateView(BOOL activate) { (void)activate; }

    // Command routing by id: TRUE when the pane serves the command, with *enabled telling
    // whether it can run now.
    virtual BOOL OnUpdateCommand(UINT id, BOOL* enabled)
    {
        (void)id, (void)enabled;
        return FALSE;
    }
    // Runs a command; FALSE when the pane does not serve it (or it is disabled now).
    virtual BOOL OnCommand(UINT id)
    {
        (void)id;
        return FALSE;
    }
    // A message for the pane's window. The frame forwards messages it received (such as
    // WM_PROCESS_NOTIFY with its object, which the pane then owns) by calling this.
    virtual LRESULT WindowProc(CWindowMessage& msg);

    void SetHost(IPaneHost* host) { m_host = host; }
    IPaneHost* GetHost() const { return m_host; }
    CQuillorvaneDoc& GetDocument() const { return m_doc; }
    // The view id the frame shows the pane for (the window's user data).
    void SetViewId(int id) { m_viewId = id; }
    int GetViewId() const { return m_viewId; }

  protected:
    // The pane's widget under parent; the base registers it as the pane's window.
    virtual QWidget* CreateWidget(QWidget* parent) = 0;
    // The window class FindWindow-style lookups see.
    virtual const char* GetWindowClass() const { return "QVPane"; }
    // After the window exists, and when it goes (also when its parent takes it along).
    virtual void OnCreate() {}
    virtual void OnDestroy() {}

    void SetStatusText(const std::string& text);
    void SetStatusTextId(UINT id);
    HWND GetMainWindow() const;
    // For destructors of derived panes: the window goes without OnDestroy, before the
    // members it shows are gone.
    void ReleaseWindow();

  private:
    void WindowGone();

    CQuillorvaneDoc& m_doc;
    IPaneHost* m_host = nullptr;
    HWND m_hwnd = 0;
    QMetaObject::Connection m_windowGone;
    int m_viewId = 0;
};
