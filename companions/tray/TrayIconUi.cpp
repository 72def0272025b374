// The icon in the status area: its picture and tooltip, the balloons with their spacing,
// and the popup menu.
#include "companions/tray/TrayApp.h"

#include "common/registry/ProductRegistry.h"
#include "companions/tray/TrayResources.h"
#include "platform/base/Clock.h"
#include "platform/base/Strings.h"
#include "platform/process/ProcessHandle.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TrayIcon.h"

#include <cstdio>

namespace
{
// "%d" of a resource text filled with a number.
std::string FillCount(UINT textId, size_t count)
{
    // Only the first "%d" is replaced, its two characters by the number: with 3, "%d items in
    // list." becomes "3 items in list." A text without it comes back unchanged.
    std::string text = LoadString(textId);
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}
} // namespace

bool CTrayApp::IsTrayEnabled() const
{
    // A missing key or value, or one that cannot be read, leaves the icon on.
    return GetProductDword("EnableTray", 1) != 0;
}

void CTrayApp::UpdateIcon(bool balloonAllowed)
{
    if (!IsTrayEnabled())
        return;
    m_iconsLoaded = true;
    const size_t count = GetEventCount();
    NOTIFYICONDATA data;
    data.hWnd = m_hwnd;
    data.uID = TRAY_ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_ICON;
    data.hIcon = count ? IDI_TRAY_EVENTS : IDI_TRAY_NO_EVENTS;
    data.szTip = FillCount(IDS_TRAY_TOOLTIP, count);
    // m_iconAdded picks between adding and modifying. A failed add leaves it false, so the next
    // call tries again, while m_noTrayLogged keeps the notice from being printed twice.
    if (!m_iconAdded)
    {
        m_iconAdded = Shell_NotifyIcon(NIM_ADD, data) != FALSE;
        if (!m_iconAdded)
        {
            // Without a tray the program watches its hosts as with "EnableTray" 0; a tray
            // that comes later sends "TaskbarCreated".
            if (!m_noTrayLogged)
                std::fprintf(stderr, "QVTray: the desktop has no system tray; running "
                                     "without the icon (as with EnableTray 0).\n");
            m_noTrayLogged = true;
            return;
        }
        // The version can be set only on an icon that exists, hence after the add has succeeded.
        data.uVersion = NOTIFYICON_VERSION;
        Shell_NotifyIcon(NIM_SETVERSION, data);
    }
    else
        Shell_NotifyIcon(NIM_MODIFY, data);
    if (count && balloonAllowed && !IsCentreInFront())
        ShowBalloon(EBalloon::NewEvents);
}

void CTrayApp::ReleaseIcon()
{
    if (!m_iconAdded)
        return;
    NOTIFYICONDATA data;
    data.hWnd = m_hwnd;
    data.uID = TRAY_ICON_ID;
    Shell_NotifyIcon(NIM_DELETE, data);
    m_iconAdded = false;
}

bool CTrayApp::IsCentreInFront() const
{
    if (!m_listWindow || !IsWindow(m_listWindow))
        return false;
    const DWORD centre = GetWindowThreadProcessId(m_listWindow);
    // An active window of the centre's process is enough; it need not be m_listWindow itself.
    for (const CWindowInfo& w : GetTopLevelWindows(centre == GetCurrentProcessId() ? 0 : centre))
        if (w.active)
            return true;
    return false;
}

void CTrayApp::ShowBalloon(EBalloon type, const std::string& hostText)
{
    const DWORD now = GetTickCount();
    // The difference is unsigned, so it survives the wrap of the tick counter: now 0x10 and last
    // 0xFFFFFFF0 give 0x20, which is 32 ms.
    if (m_balloonShown && now - m_lastBalloonTick < BALLOON_SPACING_MS)
    {
        // At most one balloon waits, and requests that arrive meanwhile are dropped. Only its type
        // and host are kept, so the text is made from the state at the time it is shown.
        if (m_balloonWaiting)
            return;
        m_waitingType = type;
        m_waitingHost = hostText.substr(0, 255);
        SetTimer(m_hwnd, TIMER_BALLOON, TIMER_BALLOON_RETRY_MS);
        m_balloonWaiting = true;
        return;
    }
    std::string text;
    switch (type)
    {
    case EBalloon::NewEvents:
    {
        // fresh decides whether there is a text, held is the number in it: 5 events of which 2 are
        // new give "5 items in list." The new marks are cleared in the same pass, so the same
        // events do not announce themselves again.
        size_t fresh = 0;
        EnterCriticalSection(&m_csEvents);
        for (auto& e : m_events)
            if (e->IsNew())
            {
                ++fresh;
                e->ClearNew();
            }
        const size_t held = m_events.size();
        LeaveCriticalSection(&m_csEvents);
        if (fresh)
            text = FillCount(IDS_TRAY_BALLOON, held);
        break;
    }
    case EBalloon::Disconnected:
    case EBalloon::NoAccess:
    {
        EnterCriticalSection(&m_csHosts);
        CHostConnection* connection = FindHost(hostText);
        // The state is read anew because the balloon may have waited: a host connected since then
        // gets no text. A host no longer in the table counts as connected, with the same result.
        const int state = connection ? connection->GetState() : HOST_STATE_CONNECTED;
        LeaveCriticalSection(&m_csHosts);
        if (type == EBalloon::Disconnected && state != HOST_STATE_CONNECTED)
            text = "Disconnected from '" + hostText + "'";
        else if (type == EBalloon::NoAccess && state == HOST_STATE_NO_ACCESS)
            text =
                "No read access on '" + hostText + "': the host does not allow anonymous reading.";
        break;
    }
    }
    if (m_iconAdded)
    {
        NOTIFYICONDATA data;
        data.hWnd = m_hwnd;
        data.uID = TRAY_ICON_ID;
        data.uFlags = NIF_INFO;
        data.szInfo = text;
        data.szInfoTitle = "Quillorvane";
        data.dwInfoFlags = NIIF_WARNING;
        Shell_NotifyIcon(NIM_MODIFY, data);
    }
    m_balloonShown = true;
    m_lastBalloonTick = now;
    KillTimer(m_hwnd, TIMER_BALLOON);
    m_balloonWaiting = false;
}

void CTrayApp::OnIconNotify(UINT mouseMessage)
{
    if (mouseMessage == WM_LBUTTONDOWN)
    {
        OnPrimaryAction();
        return;
    }
    if (mouseMessage != WM_RBUTTONDOWN && mouseMessage != WM_CONTEXTMENU)
        return;
    std::unique_ptr<CMenu> resource = LoadMenu(IDR_TRAY_MENU);
    // Submenu 0 is the "Tray" popup that TrayMenu appends.
    std::shared_ptr<CMenu> menu = resource ? resource->GetSubMenu(0) : nullptr;
    if (!menu)
        return;
    auto hosts = std::make_shared<CMenu>();
    EnterCriticalSection(&m_csHosts);
    // The id carries the slot, not the position in the submenu: with the local host in slot 0, the
    // hosts in slots 1 and 2 get 1027 and 1028.
    for (size_t i = 0; i < m_hostCount; ++i)
        if (!m_hosts[i]->IsLocal())
            hosts->Append(MF_STRING, ID_TRAY_HOST_FIRST + static_cast<UINT>(i),
                          m_hosts[i]->GetHostName());
    const bool onlyLocal = m_hostCount == 1 && m_hosts[0]->IsLocal();
    LeaveCriticalSection(&m_csHosts);
    hosts->Append(MF_STRING, ID_TRAY_OPEN_OTHER, "Other...");
    menu->Insert(ID_TRAY_OPEN_CENTRE, MF_BYCOMMAND | MF_POPUP, 0, "Open Administrator", hosts);
    if (onlyLocal)
        menu->SetDefaultItem(ID_TRAY_OPEN_LOCAL);
    // With the tray window in front, the popup closes when the user clicks elsewhere; the WM_NULL
    // posted afterwards is the usual companion of this step.
    SetForegroundWindow(m_hwnd);
    POINT at;
    GetCursorPos(&at);
    TrackPopupMenu(*menu, TPM_RIGHTBUTTON, at.x, at.y, m_hwnd);
    PostMessage(m_hwnd, WM_NULL, 0, 0);
}

void CTrayApp::OnHostMenuItem(UINT command)
{
    // The item's text is its host: the menu was built from the host table's slots.
    std::string host;
    EnterCriticalSection(&m_csHosts);
    // Command 1028 gives slot 2. An id below ID_TRAY_HOST_FIRST wraps to a huge number, which the
    // range test refuses.
    const size_t slot = command - ID_TRAY_HOST_FIRST;
    if (slot < m_hostCount)
        host = m_hosts[slot]->GetHostName();
    LeaveCriticalSection(&m_csHosts);
    if (!host.empty())
        OpenAdministrator(host, -1);
}
