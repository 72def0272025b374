// The service's live log window (dialog 202) and its sink of log lines. Lines from any
// thread are queued and drawn by the window's own thread, never under the logging
// thread's lock.
#pragma once

#include "common/log/LogDebug.h"
#include "common/registry/ProductValues.h"
#include "platform/sync/CriticalSection.h"
#include "platform/ui/Window.h"

#include <deque>
#include <functional>
#include <string>

constexpr UINT IDD_LOG_WINDOW = 202;
constexpr int IDC_LOG_LIST = 1001;
constexpr int IDC_LOG_CLEAR = 1002;
constexpr int IDC_LOG_COPYALL = 1003;
constexpr int IDC_LOG_PAUSE = 1004;
constexpr int IDC_LOG_E = 1015;
constexpr int IDC_LOG_P = 1016;
constexpr int IDC_LOG_S = 1017;
constexpr int LOG_WINDOW_MAX_LINES = 256;

class CLogDlg : public IDebugLineSink
{
  public:
    // The one log window of the process.
    static CLogDlg& Get();

    // ILogWindow: queues the line for the window; nothing while it is closed.
    void AddLine(const std::string& line) override;
    void AddLine(const char* line) { AddLine(std::string(line ? line : "")); }
    // IDebugLineSink: while the window is open and not paused.
    bool AcceptsDebugLines() override;

    // Starts the "LogWindow" thread, which runs the dialog until it is closed; an open
    // window is brought to the front instead. FALSE when the thread cannot start.
    BOOL Show();
    BOOL IsOpen();
    BOOL IsPaused();
    HWND GetWindow();

    // What the hidden "S" button and Ctrl+Shift+S run (the process monitor's SaveLists).
    void SetSaveListsHandler(std::function<void()> handler);

    // The dialog template; registered once.
    static void RegisterTemplate();

    LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    CLogDlg() = default;

    void OnInitDialog(HWND hwnd);
    void OnSize();
    void OnDestroy();
    void FlushQueue();
    void InsertLine(const std::string& line);
    void CopyAll();
    void TogglePause();
    void SaveLists();
    void RestorePosition();
    void SavePosition();

    CCriticalSection m_cs; // the handle, the queue and the paused flag
    HWND m_hwnd = 0;
    bool m_starting = false;
    bool m_paused = false;
    std::deque<std::string> m_queue;
    bool m_flushPosted = false;
    std::function<void()> m_saveLists;

    // Layout, taken at WM_INITDIALOG: the minimum size and the distances to keep.
    POINT m_minSize;
    struct CAnchor
    {
        int id;
        RECT rect;    // at init, in client coordinates
        bool stretch; // the list grows; buttons move
    };
    std::vector<CAnchor> m_anchors;
    RECT m_initClient;
};

// Body of the "LogWindow" thread (param: the CLogDlg): runs dialog 202 until it closes.
UINT LogWindowThread(void* param);

// The dialog procedure of dialog 202; lParam of WM_INITDIALOG is the CLogDlg.
LRESULT LogWindowDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Body of the auto-deleting "PrintThreadInfo" thread: one debug report of the named threads.
UINT PrintThreadInfo(void* param);
