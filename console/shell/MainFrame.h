// The console's main window: the toolbar with the host selector, the menu cut to the
// login's rights, the status bar with the connection, and a splitter holding the host tree
// and the content pane above the file-activity pane. It receives the live process records
// of the monitor thread, the loss of the connection and the quick-administration requests
// of other consoles and programs of the same user.
#pragma once

#include "console/shell/LeftView.h"
#include "console/shell/MainMenu.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneFrame.h"
#include "console/shell/QuillorvaneToolbar.h"

#include <memory>
#include <string>

class CBottomView;
class QLabel;
class QMainWindow;
class QMenu;
class QSplitter;
class QWidget;

// The window state kept in the profile, and its defaults.
constexpr const char* PROFILE_WND_STATE = "TmpData\\WndState";
constexpr const char* PROFILE_BAR_STATE = "TmpData\\BarState";
constexpr int DEFAULT_POS_X = 50;
constexpr int DEFAULT_POS_Y = 40;
constexpr int DEFAULT_SIZE_X = 700;
constexpr int DEFAULT_SIZE_Y = 500;
constexpr int DEFAULT_BOTTOM_Y = 170;
// The upper area is the client height less the bottom pane and this much.
constexpr int TOP_AREA_MARGIN = 50;

// The placement a stored window state gives (defaults for values out of range).
struct CWindowPlacement
{
    int x = DEFAULT_POS_X;
    int y = DEFAULT_POS_Y;
    int width = DEFAULT_SIZE_X;
    int height = DEFAULT_SIZE_Y;
    int bottom = DEFAULT_BOTTOM_Y;
};
CWindowPlacement LoadWindowPlacement();

class CMainFrame : public IConnectHooks, public IPaneHost, public IDragSourceProvider
{
  public:
    explicit CMainFrame(CQuillorvaneDoc& doc);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Builds the window (placement, status bar, toolbar, bar state, client area); FALSE
    // when a part cannot be made.
    BOOL Create();
    // The application whose connect road the host selector runs.
    void SetApp(CQuillorvaneApp* app) { m_app = app; }
    // Where pasted and dropped entries go (the registration road).
    void SetInsertHandler(InsertHandler handler);

    HWND GetHwnd() const { return m_hwnd; }
    QMainWindow* GetWidget() const;
    CLeftView* GetLeftView() const { return m_tree.get(); }
    CQuillorvaneFrame* GetPaneFrame() const { return m_panes.get(); }
    QWidget* GetBottomView() const { return m_bottom; }
    CBottomView* GetBottomPane() const { return m_bottomPane.get(); }
    CQuillorvaneToolbar* GetToolbar() const { return m_toolbar.get(); }
    QSplitter* GetMainSplitter() const { return m_mainSplitter; }
    // The kept height of the file-activity pane.
    int GetBottomHeight() const { return m_bottomHeight; }

    void SetStatusTextId(UINT id) override;
    std::string GetStatusText() const;
    std::string GetConnectionText() const;
    void UpdateHostInfo(const std::string& host, const std::string& user, const std::string& extra,
                        const std::string& password, BOOL readOnly);
    void UpdateMenuForRights();
    const std::vector<CMenuItem>& GetMenu() const { return m_menu; }
    void StartRecordBlink();
    void StopRecordBlink();
    // The title as the frame shows it now.
    std::string GetTitle() const;
    void UpdateFrameTitle();
    // Shows the Current node (after a connect).
    void SelectCurrentView();

    // Routes a command to the part of the window that has the focus, then the active pane,
    // then the frame itself. TRUE when someone served it.
    BOOL OnCmdMsg(UINT id);
    // Whether the command is enabled where it would be routed.
    BOOL IsCommandEnabled(UINT id);
    // Whether a command shows its radio mark: the host's shield mode, the pane's list style.
    static BOOL IsRadioCommand(UINT id);
    BOOL IsCommandChecked(UINT id) const;
    // The focus ring: tree, right pane, bottom pane, toolbar.
    void CycleFocus(BOOL next);
    // Saves the window and bar state (WM_DESTROY).
    void SaveWindowState();
    // The upper area's height after a resize (the bottom pane keeps its height).
    void OnSize();

    // IConnectHooks
    BOOL SaveHostConfiguration() override { return TRUE; }
    BOOL AskLogin(std::string& host, std::string& user, std::string& password,
                  BOOL& readOnly) override;
    void ResetViews() override;
    void SetStatusText(const std::string& text) override;
    void OnSessionOpened(CQuillorvaneDoc& doc) override;
    void OnListsLoaded(CQuillorvaneDoc& doc) override;
    void RegisterInstance(const std::string& host) override;
    void UnregisterInstance() override;

    // Whether a dialog of this process is open (quick administration waits for none).
    static BOOL IsDialogOpen();

    // IPaneHost
    HWND GetMainWindow() const override { return m_hwnd; }
    void UpdateItemCounts() override;
    BOOL SelectTreeItem(int kind, const std::string& label) override;
    BOOL ShowContextHelp() override;
    BOOL SetFileActivityFilter(LONG filter, DWORD pid, const std::string& path) override;

    // IDragSourceProvider
    BOOL GetDraggingSource(CDragSourceInfo* source) override;
    void OnDropTaken(DWORD effect) override;

  private:
    LRESULT OnMessage(CWindowMessage& msg);
    BOOL OnFrameCommand(UINT id);
    BOOL OnUpdateFrameCommand(UINT id, BOOL* enabled);
    void BuildMenuBar();
    // The enabled state and radio marks of a menu's commands, as it opens.
    void UpdateMenuActions(QMenu* menu);
    void OnHostSelected(const HOST_ENTRY& entry);
    LRESULT OnProcessNotify(CWindowMessage& msg);
    void OnConnectionLost();
    LRESULT ShowProcess(DWORD pid);
    LRESULT OnQuickAdmin(UINT message, WPARAM wParam, DWORD pid);
    BOOL Insert(const std::vector<std::string>& entries, UINT kind, void* object, BOOL prompt,
                BOOL applyPrompt, BOOL reload);
    int Message(const std::string& text, UINT type);
    class CWindow;
    friend class CWindow;

    CQuillorvaneDoc& m_doc;
    CQuillorvaneApp* m_app = nullptr;
    CWindow* m_window = nullptr;
    HWND m_hwnd = 0;
    std::unique_ptr<CQuillorvaneToolbar> m_toolbar;
    std::unique_ptr<CQuillorvaneFrame> m_panes;
    std::unique_ptr<CLeftView> m_tree;
    std::unique_ptr<CBottomView> m_bottomPane;
    QSplitter* m_mainSplitter = nullptr;
    QSplitter* m_topSplitter = nullptr;
    QWidget* m_bottom = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_connection = nullptr;
    std::vector<CMenuItem> m_menu;
    InsertHandler m_insert;
    int m_bottomHeight = DEFAULT_BOTTOM_Y;
    BOOL m_bSplitterReady = FALSE;
    BOOL m_bResizing = FALSE;
    BOOL m_bRegistered = FALSE;
};
