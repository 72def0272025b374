// The notification icons of the taskbar's status area (Shell_NotifyIcon): one service of
// the process shows them. The Qt one puts them into the desktop's system tray through
// QSystemTrayIcon; tests put a recording one in its place. A click on an icon reaches its
// window as the icon's callback message (wParam the icon id, lParam the mouse message).
#pragma once

#include "platform/ui/Window.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;
constexpr DWORD NIM_SETVERSION = 0x4;

constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_INFO = 0x10;

constexpr DWORD NIIF_NONE = 0;
constexpr DWORD NIIF_INFO = 1;
constexpr DWORD NIIF_WARNING = 2;
constexpr DWORD NIIF_ERROR = 3;

constexpr UINT NOTIFYICON_VERSION = 3;

// NOTIFYICONDATA: the icon is a resource id of the program's icons (Resources.h).
struct NOTIFYICONDATA
{
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    UINT hIcon = 0;
    std::string szTip;
    std::string szInfo;      // the balloon's text; empty: no balloon
    std::string szInfoTitle; // the balloon's title
    DWORD dwInfoFlags = NIIF_NONE;
    UINT uTimeout = 0; // milliseconds; 0: the desktop's default
    UINT uVersion = 0;
};

class ITrayIconService
{
  public:
    virtual ~ITrayIconService() = default;
    // A tray host runs on the desktop, so icons can be shown.
    virtual bool IsAvailable() = 0;
    // One Shell_NotifyIcon request; FALSE when it could not be carried out.
    virtual BOOL Notify(DWORD message, const NOTIFYICONDATA& data) = 0;
};

// Shell_NotifyIcon through the process's service.
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data);
// Whether the desktop has a system tray now.
bool IsSystemTrayAvailable();
// Puts a service in place (nullptr: the Qt one again); gives the previous one.
ITrayIconService* SetTrayIconService(ITrayIconService* service);

// RegisterWindowMessage: one number of 0xC000 and above per name (case-insensitive) within
// the process. The tray icons' service posts "TaskbarCreated" to every window with an icon
// when a tray host appears on the desktop again, so the icons can be added anew.
UINT RegisterWindowMessage(const char* name);
constexpr const char* TASKBAR_CREATED_MESSAGE = "TaskbarCreated";

// For tests: keeps the icons as a tray host would show them and records the balloons; a
// test clicks an icon with Click. It puts itself in place for its lifetime.
class CRecordingTrayIconService : public ITrayIconService
{
  public:
    struct CIcon
    {
        NOTIFYICONDATA data;
        UINT version = 0;
    };
    struct CBalloon
    {
        HWND hwnd = 0;
        UINT id = 0;
        std::string title;
        std::string text;
        DWORD flags = 0;
    };

    CRecordingTrayIconService();
    ~CRecordingTrayIconService() override;

    bool IsAvailable() override;
    BOOL Notify(DWORD message, const NOTIFYICONDATA& data) override;

    void SetAvailable(bool available);
    // The icon shown for the window and id, if any.
    bool GetIcon(HWND hwnd, UINT id, CIcon* icon) const;
    std::vector<CBalloon> Balloons() const;
    std::vector<DWORD> Requests() const;
    void Clear();
    // Sends the icon's callback message as the shell does for a mouse message; FALSE when
    // there is no such icon.
    BOOL Click(HWND hwnd, UINT id, UINT mouseMessage);

  private:
    mutable std::mutex m_lock;
    bool m_available = true;
    std::map<std::pair<HWND, UINT>, CIcon> m_icons;
    std::vector<CBalloon> m_balloons;
    std::vector<DWORD> m_requests;
    ITrayIconService* m_previous;
};
