// One watched host: the worker thread that logs in as "QVTray", subscribes to process
// events and stays in the service's long monitor call while the service calls back with
// process record texts, and the calls the tray window makes on the same binding.
//
// Locks: the tray's hosts lock, then its events lock, then a connection's own lock (held
// briefly). The worker takes the events lock (through IHostEventList) and its own lock only.
#pragma once

#include "common/rpc/ProtectionService.h"
#include "common/tray/HostLogin.h"
#include "common/tray/TrayProtocol.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"

#include <string>
#include <thread>

// Posted with WM_TRAY_HOST_STATE at every state change; the tray window owns it.
struct CHostStateChange
{
    int newState = HOST_STATE_NEVER;
    int lastStable = HOST_STATE_NEVER; // before the change
    std::string host;
    std::string address;
};

// The tray's event list as a connection's worker uses it.
class IHostEventList
{
  public:
    virtual void AddEvent(const std::string& host, const std::string& record) = 0;
    virtual void RemoveProcessEvents(const std::string& host, const char* record) = 0;

  protected:
    ~IHostEventList() = default;
};

// No reconnection within this time of a disconnection.
constexpr DWORD HOST_RECONNECT_PAUSE_MS = 10000;
// The oldest service version the tray works with.
constexpr DWORD TRAY_MIN_SERVICE_VERSION[4] = {1, 1, 0, 11};
constexpr const char* TRAY_APPLICATION_NAME = "QVTray";

class CHostConnection
{
  public:
    // The name is kept as given (the host table refuses names longer than
    // TRAY_HOST_NAME_MAX before it makes a connection).
    CHostConnection(const std::string& hostName, IHostEventList& events);
    virtual ~CHostConnection();
    CHostConnection(const CHostConnection&) = delete;
    CHostConnection& operator=(const CHostConnection&) = delete;

    // Starts connecting (state 2) and the worker; FALSE when nothing was started: within
    // HOST_RECONNECT_PAUSE_MS of a disconnection, or the binding could not be made (state 0).
    BOOL Connect(HWND notifyWindow);
    // Ends the connection: the service is asked to close the context, which ends the long
    // call; a worker that does not end then has its call cancelled and is joined. State 0.
    // Never from the worker's own callbacks.
    void Disconnect();

    int GetState() const;
    int GetLastStableState() const;
    BOOL IsConnected() const { return GetState() == HOST_STATE_CONNECTED; }
    BOOL IsLocal() const;
    std::string GetHostName() const;
    std::string GetNetworkAddress() const;
    // Stores the state (0 and 1 also as the last stable state, with the tick) and posts a
    // CHostStateChange to the notify window (none: the record is dropped).
    void SetState(int state);

    // The host's suspended list into the event list (window thread).
    void FetchPendingList();
    // Whether the process still waits for a decision; TRUE when the host cannot be asked.
    BOOL IsProcessPending(DWORD pid);
    // Whether the host's service wants a configuration check before the next start.
    BOOL IsConfigCheckPending();

    // The login for the next connections (an empty user: the anonymous one). A host that
    // is not connected may be tried at once with it, without the reconnection pause.
    void SetLogin(const CHostLogin& login);

    // Callback 0 of this connection's long call (worker thread).
    void OnProcessEvent(const char* record);
    // The calling thread is this connection's worker.
    bool IsWorkerThread() const;

  private:
    friend void HostConnectionThread(CHostConnection* connection);
    // Steps 1 to 4 of the worker: ERROR_SUCCESS, or the first step's failure (the service's
    // answer; ERROR_ACCESS_DENIED when the host lets this login read nothing).
    DWORD Login();
    void EndOfWorker();
    RPC_BINDING_HANDLE Binding() const;
    void JoinWorker();

    IHostEventList& m_events;
    mutable CCriticalSection m_cs;
    std::string m_hostName;
    std::string m_address;
    int m_state = HOST_STATE_NEVER;
    int m_lastStable = HOST_STATE_NEVER;
    DWORD m_stableTick = 0;
    HWND m_notify = 0;
    CHostLogin m_login;
    RPC_BINDING_HANDLE m_binding;
    CLIENT_CONTEXT_HANDLE m_context;
    LONG m_cookie = 0;
    CEvent m_ready{TRUE, FALSE};
    CEvent m_workerEnded{TRUE, TRUE};
    std::thread m_worker;
    std::thread::id m_workerId;
};

// The worker of a connection (one per connection).
void HostConnectionThread(CHostConnection* connection);
