// The list of pending events: what the workers add and remove, what the window sends to the
// Processes page and what a left click on the icon does with it.
#include "companions/tray/TrayApp.h"

#include "common/model/Pid.h"
#include "common/tray/PendingProcess.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"

namespace
{
// In OnPrimaryAction a longer record is cut to this many bytes before it is kept: of 1500 bytes
// the first 1024 stay, and the pid is parsed from those.
constexpr size_t RECORD_COPY_MAX = 1024;

// The parser's return value is not used: pid starts as INVALID_PID and keeps that value when the
// parser writes nothing to it.
DWORD PidOf(const std::string& record)
{
    DWORD pid = INVALID_PID;
    ParseProcessRecord(record, nullptr, nullptr, &pid);
    return pid;
}
} // namespace

void CTrayApp::AddEvent(const std::string& host, const std::string& record)
{
    EnterCriticalSection(&m_csEvents);
    // A full list gives up its front entry, the oldest, so the order stays oldest to newest and
    // the size does not pass TRAY_EVENT_SLOTS.
    if (m_events.size() >= TRAY_EVENT_SLOTS)
        m_events.erase(m_events.begin());
    m_events.push_back(std::make_unique<CHostEvent>(host, record));
    LeaveCriticalSection(&m_csEvents);
}

void CTrayApp::RemoveProcessEvents(const std::string& host, const char* record)
{
    if (!record)
    {
        // Internal consistency alarms: a record must come with every event.
        MessageBox(0, "Error! (1)", "QVTray", MB_OK);
        return;
    }
    DWORD pid = INVALID_PID;
    ParseProcessRecord(record, nullptr, nullptr, &pid);
    EnterCriticalSection(&m_csEvents);
    // erase returns the next element, so the iterator is advanced by hand only when an event
    // stays. The whole list is walked: two events with the same host and pid both go.
    for (auto it = m_events.begin(); it != m_events.end();)
    {
        if ((*it)->GetRecord().empty())
        {
            MessageBox(0, "Error! (2)", "QVTray", MB_OK);
            ++it;
            continue;
        }
        if ((*it)->GetHost() == host && PidOf((*it)->GetRecord()) == pid)
            it = m_events.erase(it);
        else
            ++it;
    }
    LeaveCriticalSection(&m_csEvents);
}

// Takes m_csEvents itself. RefreshHost calls it while holding m_csHosts, so code that needs both
// locks must enter m_csHosts first; the opposite order could deadlock.
void CTrayApp::RemoveHostEvents(const std::string& host)
{
    EnterCriticalSection(&m_csEvents);
    std::erase_if(m_events, [&](const auto& e) { return e->GetHost() == host; });
    LeaveCriticalSection(&m_csEvents);
}

size_t CTrayApp::GetEventCount() const
{
    EnterCriticalSection(&m_csEvents);
    const size_t n = m_events.size();
    LeaveCriticalSection(&m_csEvents);
    return n;
}

std::vector<CHostEvent> CTrayApp::GetEvents() const
{
    std::vector<CHostEvent> copies;
    EnterCriticalSection(&m_csEvents);
    for (const auto& e : m_events)
        copies.push_back(*e);
    LeaveCriticalSection(&m_csEvents);
    return copies;
}

void CTrayApp::OnNewEvent(const CHostEvent& event, bool pending)
{
    // A pending event may get a balloon if its host is remote or the tray runs in a user session;
    // a pending local event without a session changes only the icon and its tooltip.
    const bool remote = event.GetHost() != LOCAL_HOST_NAME;
    const bool balloon = pending && (remote || m_setup.userSession);
    SendEventToList(event);
    UpdateIcon(balloon);
}

void CTrayApp::SendEventToList(const CHostEvent& event)
{
    if (!m_listWindow || !IsWindow(m_listWindow))
        return;
    const std::string packed = event.GetPacked();
    COPYDATASTRUCT block;
    block.dwData = 0;
    block.cbData = static_cast<DWORD>(packed.size());
    block.lpData = packed.data();
    // SendMessage returns only after the page has handled the block, so the local string behind
    // lpData lives long enough. A posted message would outlive it.
    SendMessage(m_listWindow, WM_COPYDATA, static_cast<WPARAM>(m_hwnd),
                reinterpret_cast<LPARAM>(&block));
}

void CTrayApp::SetListWindow(HWND page)
{
    m_listWindow = page;
    if (!page)
        return;
    // Copies: the page's answers may come back into this window meanwhile.
    const std::vector<CHostEvent> events = GetEvents();
    if (events.empty())
    {
        PostMessage(page, WM_TRAY_SHOW_HOSTS, 0, 0);
        return;
    }
    for (const CHostEvent& e : events)
        SendEventToList(e);
}

void CTrayApp::OnPrimaryAction()
{
    std::string host;
    std::string record;
    bool several = false;
    bool any = false;
    EnterCriticalSection(&m_csEvents);
    for (const auto& e : m_events)
    {
        // With a single host the walk reaches the end, and host and record are left from the
        // newest event. The first differing host stops it, because the centre is then opened
        // whatever follows.
        if (any && !EqualNoCase(host, e->GetHost()))
        {
            several = true;
            break;
        }
        any = true;
        host = e->GetHost();
        record = e->GetRecord().substr(0, RECORD_COPY_MAX);
    }
    LeaveCriticalSection(&m_csEvents);
    if (!any)
    {
        OpenAdministrator(LOCAL_HOST_NAME, -1);
        return;
    }
    if (several)
    {
        OpenNotificationCenter();
        return;
    }
    const CHostEvent newest(host, record);
    if (IsEventPending(newest))
    {
        OpenAdministrator(host, static_cast<LONG>(PidOf(record)));
        return;
    }
    // The newest event is settled already: the host's list is read anew.
    DropAndFetch(host);
    UpdateIcon(false);
}

bool CTrayApp::IsEventPending(const CHostEvent& event)
{
    EnterCriticalSection(&m_csHosts);
    CHostConnection* connection = FindHost(event.GetHost());
    // A host without a connection counts as pending, so the click opens the Administrator rather
    // than asking for a new list.
    const bool pending = !connection || connection->IsProcessPending(PidOf(event.GetRecord()));
    LeaveCriticalSection(&m_csHosts);
    return pending;
}
