// The tray program: its hidden window "QVTRAY", the icon with its tooltip and balloons, the
// popup menu, the messages of the notification centre and of the host connections, the
// host table and the list of pending events, and the programs it starts.
//
// Messages of the tray window (values in common/tray/TrayProtocol.h):
//   WM_TRAY_ICON          shell to tray         icon id, mouse message
//   WM_TRAY_HOST_STATE    connection, posted    0, CHostStateChange (freed here)
//   WM_TRAY_CONFIG_CHECK  tray to itself        show the system-file prompt
//   WM_TRAY_REGISTER_LIST Processes page, sent  the page window
//   WM_TRAY_CLEAR_LIST    to the page, sent     0 every row, else a host's rows (lParam)
//   WM_TRAY_HOSTS_CHANGED Hosts page, sent      the host list was rewritten
//   WM_TRAY_CONNECT_HOSTS Hosts page, sent      reconnect hosts not connected
//   WM_TRAY_REFRESH_HOST  centre, posted        0, host slot: drop and refetch its events
//   WM_TRAY_NEW_EVENT     connection, posted    1 pending / 0 not, CHostEvent (freed here)
//   WM_TRAY_SHOW_HOSTS    to the page, posted   there is no event: show the Hosts tab
//   WM_TRAY_QUERY_PENDING Processes page, sent  host slot, pid: 1 while it still waits
//   WM_COPYDATA           to the page, sent     the tray window, one packed CHostEvent
//   WM_CLOSE              to the page, posted   close the notification centre
#pragma once

#include "common/tray/HostEvent.h"
#include "companions/tray/HostConnection.h"
#include "platform/sync/CriticalSection.h"
#include "platform/ui/Window.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr size_t TRAY_EVENT_SLOTS = 128;
constexpr DWORD BALLOON_SPACING_MS = 30000;
constexpr UINT TIMER_BALLOON = 0;
constexpr UINT TIMER_HOSTS = 1;
constexpr UINT TIMER_HOSTS_MS = 30000;
constexpr UINT TIMER_BALLOON_RETRY_MS = 1000;
// WM_QUERYENDSESSION / WM_ENDSESSION.
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;

enum class EBalloon
{
    NewEvents = 1,
    Disconnected = 2,
    NoAccess = 3,
};

struct CTraySetup
{
    // The tray runs in a user's session (not among the services): every pending event
    // may then raise a balloon, not only those of remote hosts.
    bool userSession = true;
    // "ApplicationPath" as stored, else the tray's own folder.
    std::string appFolder;
    // Ends the message loop with the code (PostQuitMessage); the default ends the Qt one.
    std::function<void(int)> quit;
};

class CTrayApp : public IHostEventList
{
  public:
    explicit CTrayApp(CTraySetup setup);
    virtual ~CTrayApp();
    CTrayApp(const CTrayApp&) = delete;
    CTrayApp& operator=(const CTrayApp&) = delete;

    // Makes the hidden window, shows the icon, starts the local agent, loads and connects
    // the hosts and starts the 30-second timer. FALSE when the window cannot be made.
    BOOL Create();
    HWND GetWindow() const { return m_hwnd; }
    // The registered Processes page of the notification centre (0 until one registers).
    HWND GetListWindow() const { return m_listWindow; }
    // The window procedure of "QVTRAY".
    LRESULT WindowProc(CWindowMessage& msg);

    // Event list (events lock).
    void AddEvent(const std::string& host, const std::string& record) override;
    void RemoveProcessEvents(const std::string& host, const char* record) override;
    void RemoveHostEvents(const std::string& host);
    size_t GetEventCount() const;
    std::vector<CHostEvent> GetEvents() const;

    // Host table (hosts lock).
    void LoadHosts();
    void ReconnectHosts();
    void SaveHostStates();
    void DisconnectAll();
    std::vector<std::string> GetHostNames() const;
    int GetHostState(size_t slot) const;
    // The login for a host from now on (kept in memory only; an empty user: anonymous);
    // a host of the table that is not connected is tried with it at once.
    void SetHostLogin(const CHostLogin& login);

    // Icon, balloons, menu.
    void UpdateIcon(bool balloonAllowed);
    void ShowBalloon(EBalloon type, const std::string& hostText = {});
    void OnIconNotify(UINT mouseMessage);
    void OnPrimaryAction();
    bool IsTrayEnabled() const;
    bool HasIcon() const { return m_iconAdded; }

    // Programs started.
    void StartLocalAgent();
    void OpenNotificationCenter();
    void OpenAdministrator(const std::string& host, LONG pid);
    void StartConfigCheck();
    void ShowHelp();

  private:
    void OnHostStateChanged(const CHostStateChange& change);
    void OnNewEvent(const CHostEvent& event, bool pending);
    void SendEventToList(const CHostEvent& event);
    void SetListWindow(HWND page);
    void RefreshHost(size_t slot);
    LRESULT OnQueryPending(size_t slot, DWORD pid);
    LRESULT OnCopyData(const COPYDATASTRUCT* block);
    LRESULT OnQueryEndSession();
    void OnConfigCheckPrompt();
    void OnEndSession(bool ending);
    void OnHostMenuItem(UINT command);
    void OnTaskbarCreated();
    void OnExit();
    bool IsCentreInFront() const;
    bool IsEventPending(const CHostEvent& event);
    CHostConnection* FindHost(const std::string& host) const;
    void DropAndFetch(const std::string& host);
    void ClearAndRefillList();
    void StartProgram(const std::vector<std::string>& argv, bool reportFailure,
                      const std::string& desktop = {});
    void ReleaseIcon();
    void PostQuitMessage(int code);

    CTraySetup m_setup;
    HWND m_hwnd = 0;
    HWND m_listWindow = 0;
    UINT m_taskbarCreated = 0;
    bool m_iconsLoaded = false;
    bool m_iconAdded = false;
    bool m_noTrayLogged = false;

    // Balloons: the last one's tick and the request that waits for the spacing to pass.
    bool m_balloonShown = false;
    DWORD m_lastBalloonTick = 0;
    bool m_balloonWaiting = false;
    EBalloon m_waitingType = EBalloon::NewEvents;
    std::string m_waitingHost;

    mutable CCriticalSection m_csHosts;
    std::array<std::unique_ptr<CHostConnection>, TRAY_HOST_SLOTS> m_hosts;
    size_t m_hostCount = 0;
    // Logins by host name (local aliases as "(local host)"), under the hosts lock.
    std::map<std::string, CHostLogin> m_logins;

    mutable CCriticalSection m_csEvents;
    std::vector<std::unique_ptr<CHostEvent>> m_events;
};
