// The host table: the user's host list read into 32 slots, connections kept across reloads,
// reconnection, the stored states for the notification centre, and what a state change of
// a connection does.
#include "companions/tray/TrayApp.h"

#include "common/tray/TrayHostValues.h"
#include "platform/base/Strings.h"

// Rebuilds the table in the order of the names read, reusing connections by name. The lock covers
// the whole exchange, so threads that take it do not meet a half-filled table.
void CTrayApp::LoadHosts()
{
    const std::vector<std::string> names = ReadTrayHosts();
    std::vector<std::unique_ptr<CHostConnection>> dropped;
    EnterCriticalSection(&m_csHosts);
    try
    {
        std::vector<std::unique_ptr<CHostConnection>> aside;
        for (size_t i = 0; i < m_hostCount; ++i)
            aside.push_back(std::move(m_hosts[i]));
        m_hostCount = 0;
        for (const std::string& name : names)
        {
            // Names past TRAY_HOST_SLOTS get no connection, and an old connection of such a name
            // is dropped below.
            if (m_hostCount == TRAY_HOST_SLOTS)
                break;
            // An unchanged host keeps its connection and its state.
            std::unique_ptr<CHostConnection> connection;
            // Entries already moved out are null and skipped, so a name listed twice takes the old
            // connection once and gets a new one the second time.
            for (auto& old : aside)
                if (old && old->GetHostName() == name)
                {
                    connection = std::move(old);
                    break;
                }
            if (!connection)
            {
                connection = std::make_unique<CHostConnection>(name, *this);
                const auto login = m_logins.find(NormalizeHostName(name));
                if (login != m_logins.end())
                    connection->SetLogin(login->second);
            }
            m_hosts[m_hostCount++] = std::move(connection);
        }
        // The logins of hosts no longer listed go with them.
        for (auto it = m_logins.begin(); it != m_logins.end();)
        {
            bool listed = false;
            for (const std::string& name : names)
                listed = listed || NormalizeHostName(name) == it->first;
            it = listed ? std::next(it) : m_logins.erase(it);
        }
        // What is still in aside was claimed by no slot. It is disconnected under the lock but
        // kept in dropped, which lives outside the try: the host names are needed afterwards, and
        // the objects are destroyed only once the lock is free.
        for (auto& old : aside)
            if (old)
            {
                old->Disconnect();
                dropped.push_back(std::move(old));
            }
        // Only connections still in HOST_STATE_NEVER are started here; a kept one that is
        // disconnected or refused is left to ReconnectHosts or SetHostLogin.
        for (size_t i = 0; i < m_hostCount; ++i)
            if (m_hosts[i]->GetState() == HOST_STATE_NEVER)
                m_hosts[i]->Connect(m_hwnd);
    }
    catch (...)
    {
    }
    LeaveCriticalSection(&m_csHosts);
    for (auto& old : dropped)
        RemoveHostEvents(old->GetHostName());
}

void CTrayApp::SetHostLogin(const CHostLogin& login)
{
    const std::string host = NormalizeHostName(login.GetHost());
    EnterCriticalSection(&m_csHosts);
    // An anonymous login is not stored, but matching connections are still given it below.
    if (login.IsAnonymous())
        m_logins.erase(host);
    else
        m_logins[host] = login;
    for (size_t i = 0; i < m_hostCount; ++i)
        if (NormalizeHostName(m_hosts[i]->GetHostName()) == host)
        {
            m_hosts[i]->SetLogin(login);
            const int state = m_hosts[i]->GetState();
            // A host that is connected or connecting is not restarted; the new login is only set
            // on it.
            if (state == HOST_STATE_DISCONNECTED || state == HOST_STATE_NO_ACCESS)
                m_hosts[i]->Connect(m_hwnd);
        }
    LeaveCriticalSection(&m_csHosts);
}

LRESULT CTrayApp::OnCopyData(const COPYDATASTRUCT* block)
{
    // The bus took the block only from a process of this user; its texts must still end
    // inside the bytes received.
    if (!block || block->dwData != TRAY_LOGIN_COPYDATA)
        return FALSE;
    const std::optional<CHostLogin> login = CHostLogin::FromPacked(block->lpData, block->cbData);
    if (!login)
        return FALSE;
    SetHostLogin(*login);
    return TRUE;
}

void CTrayApp::ReconnectHosts()
{
    EnterCriticalSection(&m_csHosts);
    for (size_t i = 0; i < m_hostCount; ++i)
    {
        const int state = m_hosts[i]->GetState();
        if (state != HOST_STATE_CONNECTED && state != HOST_STATE_CONNECTING)
            m_hosts[i]->Connect(m_hwnd);
    }
    LeaveCriticalSection(&m_csHosts);
}

void CTrayApp::SaveHostStates()
{
    CTrayHostStates states;
    // Slots past m_hostCount keep 0xFF. A state goes through signed char to a byte, so a state of
    // -1 would be written as 0xFF as well.
    states.fill(0xFF);
    EnterCriticalSection(&m_csHosts);
    for (size_t i = 0; i < m_hostCount; ++i)
        states[i] = static_cast<BYTE>(static_cast<signed char>(m_hosts[i]->GetState()));
    LeaveCriticalSection(&m_csHosts);
    WriteTrayHostStat(states);
}

void CTrayApp::DisconnectAll()
{
    EnterCriticalSection(&m_csHosts);
    for (size_t i = 0; i < m_hostCount; ++i)
    {
        if (m_hosts[i]->IsConnected())
            m_hosts[i]->Disconnect();
        m_hosts[i].reset();
    }
    m_hostCount = 0;
    LeaveCriticalSection(&m_csHosts);
    // The table is empty by now, so this writes 0xFF for each slot and the stored states no longer
    // show the old connections.
    SaveHostStates();
}

std::vector<std::string> CTrayApp::GetHostNames() const
{
    std::vector<std::string> names;
    EnterCriticalSection(&m_csHosts);
    for (size_t i = 0; i < m_hostCount; ++i)
        names.push_back(m_hosts[i]->GetHostName());
    LeaveCriticalSection(&m_csHosts);
    return names;
}

int CTrayApp::GetHostState(size_t slot) const
{
    EnterCriticalSection(&m_csHosts);
    const int state = slot < m_hostCount ? m_hosts[slot]->GetState() : HOST_STATE_NEVER;
    LeaveCriticalSection(&m_csHosts);
    return state;
}

// The caller must hold m_csHosts for as long as it uses the pointer: LoadHosts and DisconnectAll
// can destroy the connection as soon as the lock is free. The table keeps ownership; an unknown
// host gives nullptr.
CHostConnection* CTrayApp::FindHost(const std::string& host) const
{
    for (size_t i = 0; i < m_hostCount; ++i)
        if (EqualNoCase(m_hosts[i]->GetHostName(), host))
            return m_hosts[i].get();
    return nullptr;
}

void CTrayApp::DropAndFetch(const std::string& host)
{
    // The old events go before the fetch, so that events the fetch brings in are not removed with
    // them.
    RemoveHostEvents(host);
    EnterCriticalSection(&m_csHosts);
    if (CHostConnection* connection = FindHost(host))
        connection->FetchPendingList();
    LeaveCriticalSection(&m_csHosts);
}

void CTrayApp::ClearAndRefillList()
{
    if (!m_listWindow || !IsWindow(m_listWindow))
        return;
    SendMessage(m_listWindow, WM_TRAY_CLEAR_LIST, 0, 0);
    SetListWindow(m_listWindow);
}

void CTrayApp::OnHostStateChanged(const CHostStateChange& change)
{
    SaveHostStates();
    // The states are saved before this test, so a return to lastStable is still stored. It drops
    // no events and shows no balloon.
    if (change.newState == change.lastStable)
        return;
    switch (change.newState)
    {
    case HOST_STATE_CONNECTED:
        DropAndFetch(change.host);
        ClearAndRefillList();
        break;
    case HOST_STATE_DISCONNECTED:
        RemoveHostEvents(change.host);
        ShowBalloon(EBalloon::Disconnected, change.host);
        break;
    case HOST_STATE_NO_ACCESS:
        RemoveHostEvents(change.host);
        ShowBalloon(EBalloon::NoAccess, change.host);
        break;
    default:
        break;
    }
    // Passing false keeps a new-events balloon from competing with the one for the state change.
    UpdateIcon(false);
}

void CTrayApp::RefreshHost(size_t slot)
{
    EnterCriticalSection(&m_csHosts);
    if (slot < m_hostCount)
    {
        const std::string host = m_hosts[slot]->GetHostName();
        RemoveHostEvents(host);
        m_hosts[slot]->FetchPendingList();
    }
    LeaveCriticalSection(&m_csHosts);
    UpdateIcon(false);
    if (m_listWindow && IsWindow(m_listWindow))
    {
        // Sent after m_csHosts is left, so a slow page does not hold up threads that need the
        // table. SetListWindow then sends the events still held.
        SendMessage(m_listWindow, WM_TRAY_CLEAR_LIST, 0, static_cast<LPARAM>(slot));
        SetListWindow(m_listWindow);
    }
}

LRESULT CTrayApp::OnQueryPending(size_t slot, DWORD pid)
{
    EnterCriticalSection(&m_csHosts);
    // An unknown slot answers 1, pending, like the unknown host in IsEventPending.
    const LRESULT pending = slot < m_hostCount ? m_hosts[slot]->IsProcessPending(pid) : 1;
    LeaveCriticalSection(&m_csHosts);
    return pending;
}
