/*
 * Sends tray requests to one process-wide service: the one given to SetTrayIconService, or else a
 * Qt one. The Qt service does its work on the GUI thread, keeps one QSystemTrayIcon per window and
 * id, and posts activations to the window as its callback message. A timer started by the first
 * NIM_ADD for an existing window notices a tray host appearing and tells the windows concerned,
 * which then have to add their icons themselves. The recording service keeps a similar map under
 * its own lock and needs no desktop.
 */
#include "platform/ui/TrayIcon.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Resources.h"

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <set>

namespace
{
// How often the Qt service looks whether a tray host has come (back) to the desktop.
constexpr int TRAY_WATCH_MS = 1000;

QSystemTrayIcon::MessageIcon BalloonIcon(DWORD flags)
{
    // The low two bits hold the kind and the rest is masked off: 0x12 & 0x3 gives 2, NIIF_WARNING.
    switch (flags & 0x3)
    {
    case NIIF_INFO:
        return QSystemTrayIcon::Information;
    case NIIF_WARNING:
        return QSystemTrayIcon::Warning;
    case NIIF_ERROR:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

// Zero means that the reason has no message, and the activated handler then posts nothing.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason)
    {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_CONTEXTMENU;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONDOWN;
    default:
        return 0;
    }
}

// The desktop's system tray through Qt (GUI thread only).
class CQtTrayIconService : public ITrayIconService
{
  public:
    bool IsAvailable() override
    {
        LRESULT r = 0;
        QvUi::RunOnGuiThread([]() -> LRESULT { return QSystemTrayIcon::isSystemTrayAvailable(); },
                             &r);
        return r != 0;
    }

    BOOL Notify(DWORD message, const NOTIFYICONDATA& data) override
    {
        LRESULT r = FALSE;
        // FALSE comes back both when the GUI thread could not run the request and when OnGui
        // refused it.
        if (!QvUi::RunOnGuiThread([&]() -> LRESULT { return OnGui(message, data); }, &r))
            return FALSE;
        return static_cast<BOOL>(r);
    }

  private:
    struct CEntry
    {
        std::unique_ptr<QSystemTrayIcon> icon;
        UINT callback = 0;
    };

    BOOL OnGui(DWORD message, const NOTIFYICONDATA& data)
    {
        // An icon is named by window and id together, so two windows may use the same uID.
        const auto key = std::make_pair(data.hWnd, data.uID);
        switch (message)
        {
        case NIM_ADD:
        {
            if (!IsWindow(data.hWnd))
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            if (!QSystemTrayIcon::isSystemTrayAvailable())
            {
                // Told when a tray host comes, so that it can add its icon then.
                m_waiting.insert(data.hWnd);
                // The watch has to run after a refused add too, or the waiting window would not
                // hear of a tray host that comes later.
                WatchTray();
                SetLastError(ERROR_NOT_SUPPORTED);
                return FALSE;
            }
            m_waiting.erase(data.hWnd);
            CEntry& entry = m_icons[key];
            // Adding a key that exists replaces its QSystemTrayIcon, but the earlier callback
            // stays unless NIF_MESSAGE brings a new one.
            entry.icon = std::make_unique<QSystemTrayIcon>();
            const HWND hwnd = data.hWnd;
            const UINT id = data.uID;
            QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated,
                             [this, key, hwnd, id](QSystemTrayIcon::ActivationReason reason)
                             {
                                 // The entry is looked up at each activation, so a callback
                                 // changed by NIM_MODIFY counts at once. A callback of 0 means
                                 // that the window wants no messages.
                                 auto it = m_icons.find(key);
                                 const UINT mouse = MouseMessageOf(reason);
                                 if (it != m_icons.end() && it->second.callback && mouse)
                                     PostMessage(hwnd, it->second.callback, id,
                                                 static_cast<LPARAM>(mouse));
                             });
            // Icon and tip are set before show, so the icon does not appear without them.
            Apply(entry, data);
            entry.icon->show();
            WatchTray();
            return TRUE;
        }
        case NIM_MODIFY:
        {
            auto it = m_icons.find(key);
            if (it == m_icons.end())
                return FALSE;
            Apply(it->second, data);
            return TRUE;
        }
        case NIM_DELETE:
            // Erasing the entry destroys its QSystemTrayIcon, which takes it off the tray.
            return m_icons.erase(key) != 0;
        case NIM_SETVERSION:
            return m_icons.count(key) != 0;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }

    // Copies just the parts whose NIF_ bit is set: a NIM_MODIFY with NIF_TIP alone leaves the
    // picture and the callback as they were.
    static void Apply(CEntry& entry, const NOTIFYICONDATA& data)
    {
        if (data.uFlags & NIF_MESSAGE)
            entry.callback = data.uCallbackMessage;
        if (data.uFlags & NIF_ICON)
            entry.icon->setIcon(LoadIcon(data.hIcon));
        if (data.uFlags & NIF_TIP)
            entry.icon->setToolTip(QString::fromStdString(data.szTip));
        if ((data.uFlags & NIF_INFO) && !data.szInfo.empty())
            entry.icon->showMessage(QString::fromStdString(data.szInfoTitle),
                                    QString::fromStdString(data.szInfo),
                                    BalloonIcon(data.dwInfoFlags),
                                    data.uTimeout ? static_cast<int>(data.uTimeout) : 10000);
    }

    // A tray host that leaves and comes back has forgotten the icons, and one that comes
    // late has never had them: their windows hear "TaskbarCreated", as from a restarted
    // shell.
    void WatchTray()
    {
        if (m_watch)
            return;
        m_watch = new QTimer;
        // The starting point for the comparison below. After a refused add it is normally false,
        // so the first appearance counts; after a successful one the host must leave before its
        // return is reported.
        m_available = QSystemTrayIcon::isSystemTrayAvailable();
        QObject::connect(m_watch, &QTimer::timeout,
                         [this]
                         {
                             const bool now = QSystemTrayIcon::isSystemTrayAvailable();
                             // Only the step from absent to present matters: readings of true,
                             // false, true post once, at the third.
                             if (now && !m_available)
                             {
                                 const UINT created =
                                     RegisterWindowMessage(TASKBAR_CREATED_MESSAGE);
                                 std::set<HWND> windows;
                                 // Emptying m_waiting makes each waiting window hear once; a
                                 // failed new attempt puts it back. The set also keeps a window
                                 // with several icons from being told twice.
                                 windows.swap(m_waiting);
                                 for (const auto& [key, entry] : m_icons)
                                     windows.insert(key.first);
                                 for (HWND hwnd : windows)
                                     PostMessage(hwnd, created, 0, 0);
                             }
                             m_available = now;
                         });
        m_watch->start(TRAY_WATCH_MS);
    }

    // Used by OnGui and the timer on the GUI thread, which is why these members have no lock.
    std::map<std::pair<HWND, UINT>, CEntry> m_icons;
    std::set<HWND> m_waiting;
    QTimer* m_watch = nullptr;
    bool m_available = false;
};

std::mutex g_serviceLock;
ITrayIconService* g_service = nullptr;

ITrayIconService& Service()
{
    // Constructing it creates no Qt object, so it does no harm when another service is in place.
    static auto* qt = new CQtTrayIconService;
    std::lock_guard<std::mutex> guard(g_serviceLock);
    // The lock covers the choice, not the request that follows, so a replaced service must stay
    // alive until calls already under way have ended.
    return g_service ? *g_service : *qt;
}
} // namespace

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data)
{
    return Service().Notify(message, data);
}

bool IsSystemTrayAvailable()
{
    return Service().IsAvailable();
}

// Swaps the pointers without deleting anything; whoever created a service still owns it.
ITrayIconService* SetTrayIconService(ITrayIconService* service)
{
    std::lock_guard<std::mutex> guard(g_serviceLock);
    ITrayIconService* previous = g_service;
    g_service = service;
    return previous;
}

UINT RegisterWindowMessage(const char* name)
{
    static std::mutex lock;
    static std::map<std::string, UINT> numbers;
    if (!name || !*name)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(lock);
    // Folding the case gives "TaskbarCreated" and "TASKBARCREATED" the same number.
    const std::string key = CaseFold(name);
    auto it = numbers.find(key);
    if (it != numbers.end())
        return it->second;
    // The first name gets 0xC000 and the second 0xC001. Names are not removed, so the map's size
    // is a number not yet given out.
    const UINT number = 0xC000u + static_cast<UINT>(numbers.size());
    numbers.emplace(key, number);
    return number;
}

// m_previous is declared last, so the lock and the containers exist before this service can be
// reached through SetTrayIconService.
CRecordingTrayIconService::CRecordingTrayIconService() : m_previous(SetTrayIconService(this)) {}

CRecordingTrayIconService::~CRecordingTrayIconService()
{
    // Nested recorders must end in reverse order, or one that is already gone would be put back in
    // place.
    SetTrayIconService(m_previous);
}

bool CRecordingTrayIconService::IsAvailable()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_available;
}

BOOL CRecordingTrayIconService::Notify(DWORD message, const NOTIFYICONDATA& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Noted before any check, so refused and unknown requests are listed too.
    m_requests.push_back(message);
    const auto key = std::make_pair(data.hWnd, data.uID);
    switch (message)
    {
    case NIM_ADD:
        if (!m_available)
            return FALSE;
        // An add starts from an empty icon, dropping an earlier tip, callback and version, and
        // then takes its fields as a modify does.
        m_icons[key] = CIcon{};
        [[fallthrough]];
    case NIM_MODIFY:
    {
        auto it = m_icons.find(key);
        if (it == m_icons.end())
            return FALSE;
        NOTIFYICONDATA& shown = it->second.data;
        shown.hWnd = data.hWnd;
        shown.uID = data.uID;
        if (data.uFlags & NIF_MESSAGE)
            shown.uCallbackMessage = data.uCallbackMessage;
        if (data.uFlags & NIF_ICON)
            shown.hIcon = data.hIcon;
        if (data.uFlags & NIF_TIP)
            shown.szTip = data.szTip;
        if ((data.uFlags & NIF_INFO) && !data.szInfo.empty())
            m_balloons.push_back(
                {data.hWnd, data.uID, data.szInfoTitle, data.szInfo, data.dwInfoFlags});
        return TRUE;
    }
    case NIM_DELETE:
        return m_icons.erase(key) != 0;
    case NIM_SETVERSION:
    {
        auto it = m_icons.find(key);
        if (it == m_icons.end())
            return FALSE;
        it->second.version = data.uVersion;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void CRecordingTrayIconService::SetAvailable(bool available)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_available = available;
    // Losing the tray loses the icons, while recorded balloons and requests stay.
    if (!available)
        m_icons.clear();
}

bool CRecordingTrayIconService::GetIcon(HWND hwnd, UINT id, CIcon* icon) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(std::make_pair(hwnd, id));
    if (it == m_icons.end())
        return false;
    if (icon)
        *icon = it->second;
    return true;
}

std::vector<CRecordingTrayIconService::CBalloon> CRecordingTrayIconService::Balloons() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_balloons;
}

std::vector<DWORD> CRecordingTrayIconService::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void CRecordingTrayIconService::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_balloons.clear();
    m_requests.clear();
}

BOOL CRecordingTrayIconService::Click(HWND hwnd, UINT id, UINT mouseMessage)
{
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_icons.find(std::make_pair(hwnd, id));
        if (it == m_icons.end())
            return FALSE;
        callback = it->second.data.uCallbackMessage;
    }
    // Posted after the lock is released: the mutex is not recursive, and a call back into this
    // service must be able to take it.
    return PostMessage(hwnd, callback, id, static_cast<LPARAM>(mouseMessage));
}
