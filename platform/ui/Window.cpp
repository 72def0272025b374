/*
 * Gives Qt widgets window handles and message handlers. RegisterWindow enters a widget in the
 * registry and sees to one application-wide event filter, which turns Qt events into messages;
 * DispatchMessage finds the handler by handle. Messages for a local handle run on the GUI thread,
 * while those for another process travel as bus requests that ServeBusRequest carries out at the
 * other end. The registry's lock covers its maps, whereas timers and destruction rely on the GUI
 * thread. QApplication must exist before the first window is registered, because the filter is
 * installed on it.
 */
#include "platform/ui/Window.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/WindowInternal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

using namespace QvUi;

namespace
{
// What the registry knows of one window. Ownership is shared, so code that got an entry from Find
// can go on using it after Remove has taken it out of the maps.
struct CWindowEntry
{
    HWND hwnd = 0;
    // Turns null when Qt deletes the widget, so it has to be checked before use.
    QPointer<QWidget> widget;
    std::string className;
    // Held by pointer so that a running handler survives its own replacement or the end of its
    // window.
    std::shared_ptr<WINDOW_HANDLER> handler;
    // Zero marks a top-level window, the kind that receives size, show, close and double-click
    // events from the filter.
    HWND parent = 0;
    std::map<UINT, QTimer*> timers;
    // Set at the start of DestroyWindow, so that a second call from a WM_DESTROY handler does not
    // begin again.
    bool destroying = false;
};

class CRegistry
{
  public:
    // Guards both maps, not the fields of the entries. It is not recursive: code holding it must
    // not call Find, Remove or GetWindowHandle.
    std::mutex m_lock;
    std::map<HWND, std::shared_ptr<CWindowEntry>> m_byHandle;
    std::map<const QWidget*, HWND> m_byWidget;

    std::shared_ptr<CWindowEntry> Find(HWND hwnd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_byHandle.find(hwnd);
        return it == m_byHandle.end() ? nullptr : it->second;
    }

    // Removes the window; with an entry given, only while the handle still names that one.
    void Remove(HWND hwnd, const CWindowEntry* only = nullptr)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_byHandle.find(hwnd);
        if (it == m_byHandle.end() || (only && it->second.get() != only))
            return;
        // Searched by handle, as the caller does not pass the widget; both maps must lose the
        // window together.
        for (auto w = m_byWidget.begin(); w != m_byWidget.end(); ++w)
            if (w->second == hwnd)
            {
                m_byWidget.erase(w);
                break;
            }
        m_byHandle.erase(it);
    }
};

CRegistry& Registry()
{
    // Not deleted, because widgets destroyed late in the program's end still call Remove.
    static CRegistry* registry = new CRegistry;
    return *registry;
}

LPARAM MakeLParam(int low, int high)
{
    // Each half keeps 16 bits: 800 by 600 packs to 0x02580320, and a low value of -5 is stored as
    // 0xFFFB, so a reader of coordinates has to restore the sign.
    return static_cast<LPARAM>(static_cast<DWORD>(low & 0xFFFF) |
                               (static_cast<DWORD>(high & 0xFFFF) << 16));
}

WPARAM MouseKeys(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (mods & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// The modifiers of the input event being handled: GetKeyState answers from them, as the
// key state of the message being processed.
thread_local bool t_inputValid = false;
thread_local Qt::KeyboardModifiers t_inputMods;

// Sets the modifiers for one event and puts the former ones back at the end, so an event handled
// inside another handler does not change what GetKeyState tells the outer one.
class CInputScope
{
  public:
    explicit CInputScope(Qt::KeyboardModifiers mods)
        : m_saved(t_inputValid), m_savedMods(t_inputMods)
    {
        t_inputValid = true;
        t_inputMods = mods;
    }
    ~CInputScope()
    {
        t_inputValid = m_saved;
        t_inputMods = m_savedMods;
    }

  private:
    bool m_saved;
    Qt::KeyboardModifiers m_savedMods;
};

// Calls the handler directly on the current thread and returns its answer; nothing is queued.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWindowMessage msg{hwnd, message, wParam, lParam, nullptr};
    return DispatchMessage(msg);
}

void ApplyMinMax(HWND hwnd, QWidget* widget)
{
    // The handler speaks of the size with its frame, Qt of the size without it. With a 400 wide
    // widget in a 416 wide frame extraW is 16: a minimum of 300 is offered as 316, and an answer
    // of 516 sets 500.
    const int extraW = widget->frameGeometry().width() - widget->width();
    const int extraH = widget->frameGeometry().height() - widget->height();
    MINMAXINFO info;
    // Filled in beforehand, so a handler that ignores the message leaves the minimum as it is.
    info.ptMinTrackSize = {widget->minimumWidth() + extraW, widget->minimumHeight() + extraH};
    Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const QSize wanted(std::max(0, info.ptMinTrackSize.x - extraW),
                       std::max(0, info.ptMinTrackSize.y - extraH));
    // Setting a minimum can resize the window, which brings the filter back here; without a change
    // there is nothing to set and the round ends.
    if (wanted != widget->minimumSize())
        widget->setMinimumSize(wanted);
}

// The nearest registered top-level window of a widget.
HWND TopLevelOf(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return 0;
    return GetWindowHandle(widget->window());
}

// Turns Qt's events into the messages the handlers expect.
class CWindowFilter : public QObject
{
  public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (event->type())
        {
        case QEvent::KeyPress:
            // Taken before the top-level test below, since a key arrives at the focused widget,
            // which is often a child.
            return OnKey(object, static_cast<QKeyEvent*>(event));
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::MouseButtonDblClick:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(object);
        const HWND hwnd = widget ? GetWindowHandle(widget) : 0;
        // Unregistered widgets and windows with a registered parent get no message from here; Qt
        // handles their events as usual.
        if (!hwnd || GetParent(hwnd) != 0)
            return false;
        switch (event->type())
        {
        case QEvent::Resize:
            // The minimum comes first, so limits are settled before WM_SIZE. Returning false lets
            // Qt process the event as well.
            ApplyMinMax(hwnd, widget);
            Deliver(hwnd, WM_SIZE, 0, MakeLParam(widget->width(), widget->height()));
            return false;
        case QEvent::Show:
            ApplyMinMax(hwnd, widget);
            NoteTopLevelShown();
            return false;
        case QEvent::MouseButtonDblClick:
        {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            const QPoint p = mouse->position().toPoint();
            // Lets GetKeyState in the handler answer with the keys held at the click.
            CInputScope scope(mouse->modifiers());
            Deliver(hwnd, WM_LBUTTONDBLCLK, MouseKeys(mouse->modifiers(), mouse->buttons()),
                    MakeLParam(p.x(), p.y()));
            return false;
        }
        case QEvent::Close:
            // A window that is ending itself closes; otherwise the handler decides:
            // DefWindowProc destroys, a dialog turns it into IDCANCEL.
            if (widget->property("qvEnding").toBool())
                return false;
            // Qt must leave the window open here: the handler may refuse, and if it agrees
            // DestroyWindow does the closing.
            event->ignore();
            Deliver(hwnd, WM_CLOSE, 0, 0);
            return true;
        default:
            return false;
        }
    }

  private:
    // Keys reach the top-level window's handler first, wherever the focus is.
    bool OnKey(QObject* object, QKeyEvent* key)
    {
        // A key the focused widget leaves travels on to its parents: one message per key.
        auto* widget = qobject_cast<QWidget*>(object);
        // A key pressed in an edit field and left unused comes again with the same event pointer
        // for the dialog around it. The ancestor test is needed besides the pointer, because a
        // later event may lie at the same address.
        const bool travelling = key == m_lastKey && m_lastReceiver && widget &&
                                widget != m_lastReceiver && widget->isAncestorOf(m_lastReceiver);
        // Updated on each step, so the next parent up is compared with the widget that had the key
        // just before.
        m_lastKey = key;
        m_lastReceiver = widget;
        if (travelling)
            return false;
        const HWND top = TopLevelOf(object);
        if (!top)
            return false;
        // Zero means no WM_CHAR. Letters come from the key code and Shift, so Ctrl+A gives 'a'
        // although its text is a control character, and Shift with Key_C gives 'A' + 2 = 'C'.
        // Enter and Tab have texts below 0x20 and send nothing.
        WPARAM ch = 0;
        if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z)
            ch = static_cast<WPARAM>((key->modifiers() & Qt::ShiftModifier ? 'A' : 'a') +
                                     (key->key() - Qt::Key_A));
        else if (!key->text().isEmpty() && key->text()[0].unicode() >= 0x20)
            ch = key->text()[0].unicode();
        CInputScope scope(key->modifiers());
        // A nonzero answer means that the handler used the key, and the focused widget then does
        // not get it.
        if (ch != 0 && Deliver(top, WM_CHAR, ch, 1) != 0)
            return true;
        return false;
    }

    const QKeyEvent* m_lastKey = nullptr;
    QPointer<QWidget> m_lastReceiver;
};

CWindowFilter* Filter()
{
    static CWindowFilter* filter = nullptr;
    // One filter serves the whole application; a second would deliver each message twice.
    // RegisterWindow calls this on the GUI thread, so no lock is needed.
    if (!filter)
    {
        filter = new CWindowFilter;
        qApp->installEventFilter(filter);
    }
    return filter;
}

// Tabs and line breaks separate fields and windows in the List reply, so a title must not contain
// them.
std::string Clean(const QString& text)
{
    std::string s = text.toStdString();
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// Reads the lines that EBusOp::List writes: handle, parent, state, class and title.
// "70<tab>0<tab>2<tab>Main<tab>Notes" gives handle 70, no parent, visible and active, class Main
// and title Notes.
std::vector<CWindowInfo> ParseList(DWORD pid, const std::string& data)
{
    std::vector<CWindowInfo> list;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        size_t start = 0;
        for (int i = 0; i < 4; ++i)
        {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos)
                break;
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // A line with fewer than four tabs is skipped, and the rest of the list still counts.
        if (f.size() != 4)
            continue;
        CWindowInfo info;
        info.hwnd = static_cast<HWND>(std::strtoul(f[0].c_str(), nullptr, 10));
        info.parent = static_cast<HWND>(std::strtoul(f[1].c_str(), nullptr, 10));
        info.visible = f[2] != "0";
        info.active = f[2] == "2";
        info.className = f[3];
        info.title = line.substr(start);
        info.pid = pid;
        list.push_back(info);
    }
    return list;
}

// A null class name or title matches anything; a given one must be equal apart from case.
bool Matches(const CWindowInfo& info, const char* className, const char* title)
{
    return (!className || EqualNoCase(info.className, className)) &&
           (!title || EqualNoCase(info.title, title));
}
} // namespace

namespace QvUi
{
DWORD RemoteOwner(HWND hwnd)
{
    const DWORD owner = GetHandleOwner(hwnd);
    // Handles of this process give 0 even when their window is gone. Callers therefore try
    // IsLocalWindow first and can then read 0 as no such window.
    return owner == static_cast<DWORD>(::getpid()) ? 0 : owner;
}

LRESULT DispatchMessage(CWindowMessage& msg)
{
    auto entry = Registry().Find(msg.hwnd);
    if (!entry)
        return 0;
    // This copy keeps the function alive while it runs, even if it destroys its window or sets
    // another handler.
    auto handler = entry->handler;
    if (handler && *handler)
        return (*handler)(msg);
    return DefWindowProc(msg);
}

bool IsLocalWindow(HWND hwnd)
{
    return Registry().Find(hwnd) != nullptr;
}

std::vector<HWND> GetChildWindows(HWND parent)
{
    std::vector<HWND> children;
    std::lock_guard<std::mutex> guard(Registry().m_lock);
    // Top-level windows have parent 0, so asking for the children of 0 must give none rather than
    // all of them.
    for (const auto& [hwnd, entry] : Registry().m_byHandle)
        if (entry->parent == parent && parent != 0)
            children.push_back(hwnd);
    return children;
}

CBusReply ServeBusRequest(const CBusRequest& request)
{
    CBusReply reply;
    const HWND hwnd = request.hwnd;
    switch (request.op)
    {
    case EBusOp::Post:
        // WM_COPYDATA is refused because its lParam would be a pointer from the sender's memory;
        // Send rebuilds the block instead.
        if (!IsLocalWindow(hwnd) || request.message == WM_COPYDATA ||
            !PostMessage(hwnd, request.message, static_cast<WPARAM>(request.wParam),
                         static_cast<LPARAM>(request.lParam)))
            reply.status = ERROR_INVALID_WINDOW_HANDLE;
        break;
    case EBusOp::Send:
    {
        if (!IsLocalWindow(hwnd))
        {
            reply.status = ERROR_INVALID_WINDOW_HANDLE;
            break;
        }
        // The copied block lives until the handler has returned (or the send timed out
        // and the handler runs later): the work holds it.
        auto block = std::make_shared<std::pair<COPYDATASTRUCT, std::string>>();
        LPARAM lParam = static_cast<LPARAM>(request.lParam);
        if (request.message == WM_COPYDATA)
        {
            // The data opens with dwData as a ULONGLONG: 13 bytes hold 8 for dwData and 5 of
            // content, so cbData becomes 5.
            if (request.data.size() < sizeof(ULONGLONG))
            {
                reply.status = ERROR_INVALID_PARAMETER;
                break;
            }
            ULONGLONG dwData = 0;
            // Copied bytewise, since the string's buffer need not be aligned for a ULONGLONG.
            std::memcpy(&dwData, request.data.data(), sizeof dwData);
            block->second = request.data.substr(sizeof dwData);
            block->first.dwData = static_cast<ULONG_PTR>(dwData);
            block->first.cbData = static_cast<DWORD>(block->second.size());
            // Points into the string held by the same shared block, so it stays valid as long as
            // the work holds that block.
            block->first.lpData = block->second.empty() ? nullptr : block->second.data();
            lParam = reinterpret_cast<LPARAM>(&block->first);
        }
        LRESULT result = 0;
        const WPARAM wParam = static_cast<WPARAM>(request.wParam);
        const UINT message = request.message;
        if (!RunOnGuiThread(
                [block, hwnd, message, wParam, lParam]() -> LRESULT
                {
                    CWindowMessage msg{hwnd, message, wParam, lParam, nullptr};
                    return DispatchMessage(msg);
                },
                &result, request.timeoutMs))
            reply.status = GetLastError();
        reply.result = result;
        break;
    }
    case EBusOp::IsWindow:
        reply.status = IsLocalWindow(hwnd) ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE;
        break;
    case EBusOp::Foreground:
        reply.status = IsLocalWindow(hwnd) && SetForegroundWindow(hwnd)
                           ? ERROR_SUCCESS
                           : ERROR_INVALID_WINDOW_HANDLE;
        break;
    case EBusOp::List:
        // The order of the fields must match ParseList, which takes the title last as the rest of
        // the line.
        for (const CWindowInfo& w : GetTopLevelWindows(0))
            reply.data += std::to_string(w.hwnd) + "\t" + std::to_string(w.parent) + "\t" +
                          (w.active    ? "2"
                           : w.visible ? "1"
                                       : "0") +
                          "\t" + w.className + "\t" + w.title + "\n";
        break;
    case EBusOp::Idle:
        // An empty task that gets its turn shows that the GUI thread is handling its work; running
        // out of time is told apart from other failures.
        if (!RunOnGuiThread([] { return LRESULT(0); }, nullptr, request.timeoutMs))
            reply.status = GetLastError() == ERROR_TIMEOUT ? WAIT_TIMEOUT : ERROR_INVALID_STATE;
        break;
    case EBusOp::ListWindows:
        return ServeWindowList(request);
    case EBusOp::FirstWindow:
        return ServeFirstWindow(request);
    default:
        reply.status = ERROR_INVALID_FUNCTION;
    }
    return reply;
}
} // namespace QvUi

LRESULT DefWindowProc(CWindowMessage& msg)
{
    // The default for WM_CLOSE is to end the window; other messages just give 0.
    if (msg.message == WM_CLOSE)
        DestroyWindow(msg.hwnd);
    return 0;
}

HWND RegisterWindow(QWidget* widget, const std::string& className, WINDOW_HANDLER handler,
                    HWND parent)
{
    if (!widget || !IsGuiThread())
    {
        SetLastError(widget ? ERROR_INVALID_STATE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A new machine root starts its handles afresh; a window of the old one keeps its own.
    HWND hwnd = AllocateWindowHandle();
    while (hwnd != 0 && IsLocalWindow(hwnd))
        hwnd = AllocateWindowHandle();
    if (hwnd == 0)
        return 0;
    auto entry = std::make_shared<CWindowEntry>();
    entry->hwnd = hwnd;
    entry->widget = widget;
    entry->className = className;
    entry->handler = std::make_shared<WINDOW_HANDLER>(std::move(handler));
    entry->parent = parent;
    {
        // Both maps change under one lock, so no other thread finds the handle without the widget.
        std::lock_guard<std::mutex> guard(Registry().m_lock);
        Registry().m_byHandle[hwnd] = entry;
        Registry().m_byWidget[widget] = hwnd;
    }
    // Used for comparison only. After DestroyWindow the widget lives on until deleteLater runs,
    // and by then the handle may name a new window, which its destroyed signal must not remove.
    const CWindowEntry* self = entry.get();
    QObject::connect(widget, &QObject::destroyed, [hwnd, self] { Registry().Remove(hwnd, self); });
    Filter();
    return hwnd;
}

void SetWindowHandler(HWND hwnd, WINDOW_HANDLER handler)
{
    // A handler that is running finishes with the old function; the next message gets the new one.
    // An unknown handle is ignored.
    if (auto entry = Registry().Find(hwnd))
        entry->handler = std::make_shared<WINDOW_HANDLER>(std::move(handler));
}

BOOL DestroyWindow(HWND hwnd)
{
    // Qt widgets may be touched on the GUI thread only, so other threads hand the call over.
    if (!IsGuiThread())
        return static_cast<BOOL>(OnGui([hwnd] { return LRESULT(DestroyWindow(hwnd)); }));
    auto entry = Registry().Find(hwnd);
    if (!entry)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (entry->destroying)
        return TRUE;
    entry->destroying = true;
    // Sent first, while the handle, the children and the timers still exist for the handler to
    // use.
    Deliver(hwnd, WM_DESTROY, 0, 0);
    // The list is a copy, so children can leave the registry during the loop.
    for (HWND child : GetChildWindows(hwnd))
        DestroyWindow(child);
    // The timers belong to the widget, which is deleted later; deleting them now stops WM_TIMER at
    // once.
    for (auto& [id, timer] : entry->timers)
        delete timer;
    entry->timers.clear();
    Registry().Remove(hwnd);
    // Null when Qt has already deleted the widget, and then there is nothing left to release.
    if (QWidget* widget = entry->widget)
    {
        // Deleted once the current event is done: the handler may be inside one of its
        // own events right now.
        if (entry->parent == 0)
            widget->hide();
        widget->deleteLater();
    }
    return TRUE;
}

QWidget* GetWindowWidget(HWND hwnd)
{
    auto entry = Registry().Find(hwnd);
    return entry ? entry->widget.data() : nullptr;
}

HWND GetWindowHandle(const QWidget* widget)
{
    std::lock_guard<std::mutex> guard(Registry().m_lock);
    auto it = Registry().m_byWidget.find(widget);
    return it == Registry().m_byWidget.end() ? 0 : it->second;
}

BOOL IsWindow(HWND hwnd)
{
    if (hwnd == 0)
        return FALSE;
    if (IsLocalWindow(hwnd))
        return TRUE;
    // A known owner does not prove that the window still exists, so the owning process is asked.
    const DWORD owner = RemoteOwner(hwnd);
    if (owner == 0)
        return FALSE;
    CBusRequest request;
    request.op = EBusOp::IsWindow;
    request.hwnd = hwnd;
    request.timeoutMs = 2000;
    return BusCall(owner, request, nullptr);
}

std::vector<CWindowInfo> GetTopLevelWindows(DWORD pid)
{
    std::vector<CWindowInfo> list;
    // Zero stands for this process. Another process is asked over the bus and its reply parsed.
    if (pid == 0 || pid == static_cast<DWORD>(::getpid()))
    {
        if (!HasGuiThread())
            return list;
        RunOnGuiThread(
            [&list]() -> LRESULT
            {
                std::lock_guard<std::mutex> guard(Registry().m_lock);
                for (const auto& [hwnd, entry] : Registry().m_byHandle)
                {
                    // Child windows and entries whose widget is gone are left out.
                    if (entry->parent != 0 || !entry->widget)
                        continue;
                    CWindowInfo info;
                    info.hwnd = hwnd;
                    info.pid = static_cast<DWORD>(::getpid());
                    info.visible = entry->widget->isVisible();
                    info.active = info.visible && entry->widget == QApplication::activeWindow();
                    info.className = entry->className;
                    info.title = Clean(entry->widget->windowTitle());
                    list.push_back(info);
                }
                return 0;
            },
            nullptr, 2000);
        return list;
    }
    CBusRequest request;
    request.op = EBusOp::List;
    request.timeoutMs = 2000;
    CBusReply reply;
    if (BusCall(pid, request, &reply))
        list = ParseList(pid, reply.data);
    return list;
}

HWND FindWindow(const char* className, const char* title)
{
    // Windows of this process win over those of others; after that the first match in the order of
    // ListBusProcesses is taken.
    for (const CWindowInfo& w : GetTopLevelWindows(0))
        if (Matches(w, className, title))
            return w.hwnd;
    for (DWORD pid : ListBusProcesses())
    {
        if (pid == static_cast<DWORD>(::getpid()))
            continue;
        for (const CWindowInfo& w : GetTopLevelWindows(pid))
            if (Matches(w, className, title))
                return w.hwnd;
    }
    return 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* threadId)
{
    // Stays 0 for a window of another process, as only the local GUI thread's id is known here.
    if (threadId)
        *threadId = 0;
    if (IsLocalWindow(hwnd))
    {
        if (threadId)
            *threadId = GetGuiThreadId();
        return static_cast<DWORD>(::getpid());
    }
    const DWORD owner = RemoteOwner(hwnd);
    return owner != 0 && IsWindow(hwnd) ? owner : 0;
}

HWND GetParent(HWND hwnd)
{
    auto entry = Registry().Find(hwnd);
    return entry ? entry->parent : 0;
}

BOOL IsWindowVisible(HWND hwnd)
{
    if (!IsLocalWindow(hwnd))
    {
        // An owner of 0 would list this process's own windows, hence the second test. The list
        // holds top-level windows, so a child window elsewhere counts as not visible.
        for (const CWindowInfo& w : GetTopLevelWindows(RemoteOwner(hwnd)))
            if (w.hwnd == hwnd && RemoteOwner(hwnd) != 0)
                return w.visible;
        return FALSE;
    }
    return static_cast<BOOL>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            return w && w->isVisible();
        }));
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsLocalWindow(hwnd))
        return PostToGuiThread(
            [hwnd, message, wParam, lParam]
            {
                CWindowMessage msg{hwnd, message, wParam, lParam, nullptr};
                DispatchMessage(msg);
            });
    if (message == WM_COPYDATA)
    {
        // Its block would be gone before the receiver looks: WM_COPYDATA is sent only.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD owner = RemoteOwner(hwnd);
    if (owner == 0)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    CBusRequest request;
    request.op = EBusOp::Post;
    request.hwnd = hwnd;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    request.timeoutMs = 0;
    return BusCall(owner, request, nullptr);
}

BOOL PostMessageObject(HWND hwnd, UINT message, WPARAM wParam, std::shared_ptr<void> object)
{
    if (!IsLocalWindow(hwnd))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE; // the object is freed here, as the receiver would have done
    }
    // Read before the capture below moves the object away.
    const LPARAM raw = reinterpret_cast<LPARAM>(object.get());
    return PostToGuiThread(
        [hwnd, message, wParam, raw, object = std::move(object)]() mutable
        {
            // Ownership passes into the message: what the handler does not take is freed with msg
            // once it returns.
            CWindowMessage msg{hwnd, message, wParam, raw, std::move(object)};
            DispatchMessage(msg);
        });
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A failed send also gives 0; a caller who must tell it from a handler's 0 needs
    // SendMessageTimeout.
    SendMessageTimeout(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return result;
}

// Returns 1 once the message was handled and puts the handler's answer in *result, which is left
// untouched on failure.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                           UINT timeoutMs, LRESULT* result)
{
    LRESULT r = 0;
    if (IsLocalWindow(hwnd))
    {
        if (!RunOnGuiThread(
                [hwnd, message, wParam, lParam]() -> LRESULT
                {
                    CWindowMessage msg{hwnd, message, wParam, lParam, nullptr};
                    return DispatchMessage(msg);
                },
                &r, timeoutMs))
            return 0;
        if (result)
            *result = r;
        return 1;
    }
    const DWORD owner = RemoteOwner(hwnd);
    if (owner == 0)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    CBusRequest request;
    request.op = EBusOp::Send;
    request.hwnd = hwnd;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    request.timeoutMs = timeoutMs;
    if (message == WM_COPYDATA)
    {
        const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!block || (block->cbData > 0 && !block->lpData))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The block's pointer means nothing in another process, so the contents travel: dwData,
        // widened to a fixed size, and then the bytes. ServeBusRequest takes them apart in the
        // same order.
        const ULONGLONG dwData = block->dwData;
        request.data.assign(reinterpret_cast<const char*>(&dwData), sizeof dwData);
        if (block->cbData > 0)
            request.data.append(static_cast<const char*>(block->lpData), block->cbData);
        request.lParam = 0;
    }
    CBusReply reply;
    if (!BusCall(owner, request, &reply))
        return 0;
    if (result)
        *result = static_cast<LRESULT>(reply.result);
    return 1;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs)
{
    return static_cast<UINT>(OnGui(
        [hwnd, id, elapseMs]() -> LRESULT
        {
            auto entry = Registry().Find(hwnd);
            if (!entry || !entry->widget)
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // A new id starts as null, which delete accepts. An id already in use loses its old
            // timer, so setting it again restarts the interval.
            QTimer*& timer = entry->timers[id];
            delete timer;
            timer = new QTimer(entry->widget);
            // Captures the handle rather than the entry, so a tick for a window that is gone ends
            // in DispatchMessage.
            QObject::connect(timer, &QTimer::timeout,
                             [hwnd, id] { Deliver(hwnd, WM_TIMER, id, 0); });
            timer->start(static_cast<int>(elapseMs));
            return id;
        }));
}

BOOL KillTimer(HWND hwnd, UINT id)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, id]() -> LRESULT
        {
            auto entry = Registry().Find(hwnd);
            if (!entry)
                return FALSE;
            // An id that was not set, or was already killed, gives FALSE.
            auto it = entry->timers.find(id);
            if (it == entry->timers.end())
                return FALSE;
            delete it->second;
            entry->timers.erase(it);
            return TRUE;
        }));
}

SHORT GetKeyState(int virtualKey)
{
    // During an input event its own modifiers count, because the keys may have been released
    // since. Outside one, Qt's current state is used.
    const Qt::KeyboardModifiers mods =
        t_inputValid ? t_inputMods : QGuiApplication::keyboardModifiers();
    bool down = false;
    if (virtualKey == VK_SHIFT)
        down = (mods & Qt::ShiftModifier) != 0;
    else if (virtualKey == VK_CONTROL)
        down = (mods & Qt::ControlModifier) != 0;
    // The top bit marks a pressed key and makes the SHORT negative. Keys other than Shift and
    // Control are reported as up.
    return down ? static_cast<SHORT>(0x8000) : 0;
}
