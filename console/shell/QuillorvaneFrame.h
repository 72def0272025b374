// The right-hand frame of the console: it shows exactly one content pane, the one of the
// tree node that is selected.
#pragma once

#include "console/shell/PaneRegistry.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/ListCtrl.h"

#include <memory>
#include <string>

class QWidget;

// A tree node as the frame sees it: its kind (the view id) and its object (a rule for the
// program-file and rule views).
struct TREE_ITEM_DATA
{
    UINT nKind = 0;
    void* pObject = nullptr;
};

class CQuillorvaneFrame
{
  public:
    CQuillorvaneFrame(CQuillorvaneDoc& doc, QWidget* parent);
    ~CQuillorvaneFrame();
    CQuillorvaneFrame(const CQuillorvaneFrame&) = delete;
    CQuillorvaneFrame& operator=(const CQuillorvaneFrame&) = delete;

    QWidget* GetWidget() const { return m_widget; }
    HWND GetHwnd() const { return m_hwnd; }
    CPaneRegistry& GetRegistry() { return m_registry; }
    // What the panes ask of the window around them.
    void SetPaneHost(IPaneHost* host) { m_host = host; }

    // The old pane's window goes, the node's pane gets a new one titled with the label.
    void SwitchView(const TREE_ITEM_DATA& node, const std::string& title);
    // Before the tree's selection changes: FALSE keeps it (a form pane that did not
    // validate).
    BOOL CommitFormPane();

    CPaneView* GetActivePane() const { return m_active; }
    UINT GetViewId() const { return m_viewId; }
    const std::string& GetTitle() const { return m_title; }
    // The node object the pane shows (the rule filter of the program-file pane).
    void* GetNodeObject() const { return m_object; }
    // The style (LVS_ICON, LVS_REPORT, LVS_SMALLICON or LVS_LIST) every list pane gets.
    DWORD GetListStyle() const { return m_listStyle; }
    // Stores the style, tells the active pane (WM_SET_LIST_STYLE) and shows its list in it.
    void SetListStyle(DWORD style);
    // The style the active list pane shows now; -1 when the pane is no list pane.
    DWORD GetPaneListStyle() const;

  private:
    QWidget* m_widget;
    HWND m_hwnd = 0;
    CPaneRegistry m_registry;
    IPaneHost* m_host = nullptr;
    DWORD m_listStyle = LVS_REPORT;
    UINT m_viewId = static_cast<UINT>(-1);
    std::string m_title;
    void* m_object = nullptr;
    CPaneView* m_active = nullptr;
    // The pane of a view that is not persistent, while it is shown.
    std::unique_ptr<CPaneView> m_transient;
};
