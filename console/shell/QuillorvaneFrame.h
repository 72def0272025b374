// The right-hand frame of the console: it shows exactly one content pane, the one of the
// tree node that is selected.
#pragma once

#include "console/shell/PaneRegistry.h"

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

// List styles of the panes (the LVS_TYPEMASK values).
constexpr DWORD LVS_ICON = 0;
constexpr DWORD LVS_REPORT = 1;
constexpr DWORD LVS_SMALLICON = 2;
constexpr DWORD LVS_LIST = 3;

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

    // The old pane's window goes, the node's pane gets a new one titled with the label.
    void SwitchView(const TREE_ITEM_DATA& node, const std::string& title);
    // Before the tree's selection changes: FALSE keeps it (a form pane that did not
    // validate). No form pane refuses yet.
    BOOL CommitFormPane();

    CContentPane* GetActivePane() const { return m_active; }
    UINT GetViewId() const { return m_viewId; }
    const std::string& GetTitle() const { return m_title; }
    DWORD GetListStyle() const { return m_listStyle; }
    // Stores the style and gives it to the active pane (WM_SET_LIST_STYLE as well).
    void SetListStyle(DWORD style);

  private:
    CQuillorvaneDoc& m_doc;
    QWidget* m_widget;
    HWND m_hwnd = 0;
    CPaneRegistry m_registry;
    DWORD m_listStyle = LVS_REPORT;
    UINT m_viewId = static_cast<UINT>(-1);
    std::string m_title;
    CContentPane* m_active = nullptr;
    // The pane of a view that is not persistent, while it is shown.
    std::unique_ptr<CContentPane> m_transient;
};

// Whether the pane's list style follows the view-style commands.
BOOL IsListPane(const CContentPane* pane);
