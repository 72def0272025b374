/*
 * Runs work for other threads on the one thread that owns the Qt application. AttachGuiThread
 * makes the calling thread that thread, and StartGuiThread does so on a thread of its own and runs
 * the event loop there. Posted work travels as a Qt event to the dispatcher. Sent work, which the
 * caller waits for, goes into a queue that is announced both by a Qt event and through an eventfd,
 * so it is also served while the GUI thread blocks in WaitReadableAnswering. CGuiState holds the
 * shared state, and its mutex guards the fields that change.
 */
#include "platform/ui/GuiThread.h"

#include "platform/base/Errors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace QvUi
{
namespace
{
// Work another thread waits for.
struct CSentItem
{
    std::function<LRESULT()> work;
    // Guards finished and result. The item is held by shared_ptr on both sides, because a waiter
    // that times out leaves before the work has run.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
};

const QEvent::Type g_workEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type g_drainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CWorkEvent : public QEvent
{
  public:
    explicit CWorkEvent(std::function<void()> work) : QEvent(g_workEvent), m_work(std::move(work))
    {
    }
    std::function<void()> m_work;
};

void DrainSent();

// Lives on the GUI thread and runs what is posted or sent to it.
class CDispatcher : public QObject
{
  public:
    bool event(QEvent* e) override
    {
        if (e->type() == g_workEvent)
        {
            // Moved out of the event first, as Qt deletes the event after delivery.
            auto work = std::move(static_cast<CWorkEvent*>(e)->m_work);
            if (work)
                work();
            return true;
        }
        if (e->type() == g_drainEvent)
        {
            DrainSent();
            return true;
        }
        return QObject::event(e);
    }
};

struct CGuiState
{
    std::mutex lock;
    bool attached = false;
    std::thread::id guiThread;
    DWORD guiThreadId = 0;
    CDispatcher* dispatcher = nullptr;
    std::deque<std::shared_ptr<CSentItem>> sent;
    std::string display; // SetGuiDisplay's, for the application object to come
    std::string xauthority;
    std::thread ownThread; // StartGuiThread's
    bool ended = false;
    std::condition_variable endedCv;
    // Non-blocking, so the read in DrainSent returns at once when an earlier drain has already
    // taken the count.
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

// Never destroyed: threads of the bus may still post while the process ends.
CGuiState& State()
{
    static CGuiState* state = new CGuiState;
    return *state;
}

void DrainSent()
{
    CGuiState& s = State();
    std::uint64_t count = 0;
    // One read resets the counter, whatever number of items was announced. It comes before the
    // queue is emptied: an item pushed later signals again, whereas a read at the end could
    // swallow that signal.
    [[maybe_unused]] const auto n = ::read(s.wakeFd, &count, sizeof count);
    for (;;)
    {
        std::shared_ptr<CSentItem> item;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.sent.empty())
                return;
            // Taken off the queue under the lock but run without it, since the work may call
            // functions here that take the same mutex. If the work itself waits in
            // WaitReadableAnswering, the items behind it run before it has finished.
            item = s.sent.front();
            s.sent.pop_front();
        }
        const LRESULT r = item->work();
        std::lock_guard<std::mutex> guard(item->lock);
        item->result = r;
        item->finished = true;
        item->done.notify_all();
    }
}

void PushSent(const std::shared_ptr<CSentItem>& item)
{
    CGuiState& s = State();
    CDispatcher* dispatcher;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.sent.push_back(item);
        dispatcher = s.dispatcher;
    }
    // The eventfd wakes a GUI thread blocked in poll, the Qt event wakes its event loop. Whichever
    // is handled second finds the queue empty and does nothing.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(s.wakeFd, &one, sizeof one);
    QCoreApplication::postEvent(dispatcher, new QEvent(g_drainEvent));
}
} // namespace

BOOL AttachGuiThread()
{
    CGuiState& s = State();
    std::string display, xauthority;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.attached)
        {
            // Attaching again from the same thread is harmless; a second thread is refused.
            if (s.guiThread == std::this_thread::get_id())
                return TRUE;
            SetLastError(ERROR_INVALID_STATE);
            return FALSE;
        }
        // Copied out so that the lock is not held while the application object is built.
        display = s.display;
        xauthority = s.xauthority;
    }
    if (!QCoreApplication::instance())
    {
        // The environment has to be ready before QApplication is constructed, because Qt chooses
        // its platform there. A given display overwrites QT_QPA_PLATFORM, while the offscreen
        // fallback keeps a value that is already set.
        if (!display.empty())
        {
            // The given display where it can be reached, else offscreen.
            ::setenv("DISPLAY", display.c_str(), 1);
            if (xauthority.empty())
                ::unsetenv("XAUTHORITY");
            else
                ::setenv("XAUTHORITY", xauthority.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
            // A program drawing on another session's display has no session bus there.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        }
        // Without a display (services, tests) windows are drawn offscreen.
        else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "quillorvane";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    else if (QCoreApplication::instance()->thread() != QThread::currentThread())
    {
        // The dispatcher would belong to the calling thread while the application's loop runs on
        // another.
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    // Created on this thread, so Qt delivers its events here. The attached flag, set under the
    // same lock, lets others use the dispatcher only once it exists.
    s.dispatcher = new CDispatcher;
    s.guiThread = std::this_thread::get_id();
    s.guiThreadId = static_cast<DWORD>(::gettid());
    s.attached = true;
    return TRUE;
}

BOOL StartGuiThread()
{
    if (HasGuiThread())
        return TRUE;
    auto ready = std::make_shared<std::promise<BOOL>>();
    auto result = ready->get_future();
    std::thread thread(
        [ready]
        {
            // The result goes back through the promise, so StartGuiThread returns only after the
            // attach has succeeded or failed.
            const BOOL ok = AttachGuiThread();
            ready->set_value(ok);
            if (!ok)
                return;
            // The loop serves the program to its end, not only while a window is open.
            QApplication::setQuitOnLastWindowClosed(false);
            QApplication::exec();
            // Stopped: what waits for deletion goes, then the application itself, here on
            // its own thread and before the process's static objects end.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            CGuiState& s = State();
            {
                std::lock_guard<std::mutex> guard(s.lock);
                // Cleared before the application is deleted, so from here on PostToGuiThread
                // refuses work.
                s.attached = false;
                s.dispatcher = nullptr;
            }
            delete QCoreApplication::instance();
            std::lock_guard<std::mutex> guard(s.lock);
            s.ended = true;
            s.endedCv.notify_all();
        });
    {
        CGuiState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        s.ownThread = std::move(thread);
    }
    return result.get();
}

BOOL StopGuiThread(DWORD timeoutMs)
{
    CGuiState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Only StartGuiThread fills ownThread: a thread that attached itself cannot be stopped
        // here.
        if (!s.ownThread.joinable())
        {
            SetLastError(ERROR_INVALID_STATE);
            return FALSE;
        }
    }
    // Posted so that quit runs inside the loop, and outside the locked block above because
    // PostToGuiThread takes the same mutex. Call StopGuiThread from another thread: on the GUI
    // thread the wait below would keep the loop from ever reaching the quit.
    PostToGuiThread([] { QCoreApplication::quit(); });
    std::unique_lock<std::mutex> lock(s.lock);
    if (!s.endedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.ended; }))
    {
        // The thread stays in ownThread, so a later call can wait for it again.
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    // Moving it out leaves ownThread empty, so another stop reports ERROR_INVALID_STATE.
    std::thread thread = std::move(s.ownThread);
    lock.unlock();
    thread.join();
    return TRUE;
}

BOOL SetGuiDisplay(const std::string& display, const std::string& xauthority)
{
    CGuiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // AttachGuiThread reads these values only when it creates the application, so a later change
    // would have no effect.
    if (s.attached || QCoreApplication::instance())
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    s.display = display;
    s.xauthority = xauthority;
    return TRUE;
}

std::string GetGuiPlatformName()
{
    if (!HasGuiThread() || !QCoreApplication::instance())
        return {};
    return QGuiApplication::platformName().toStdString();
}

bool HasGuiThread()
{
    CGuiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.attached;
}

bool IsGuiThread()
{
    CGuiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.attached && s.guiThread == std::this_thread::get_id();
}

DWORD GetGuiThreadId()
{
    CGuiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.guiThreadId;
}

BOOL RunOnGuiThread(const std::function<LRESULT()>& work, LRESULT* result, DWORD timeoutMs)
{
    // Run directly: queued, the work would wait for the very thread that is waiting for it.
    if (IsGuiThread())
    {
        const LRESULT r = work();
        if (result)
            *result = r;
        return TRUE;
    }
    if (!HasGuiThread())
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    auto item = std::make_shared<CSentItem>();
    item->work = work;
    PushSent(item);
    // The condition is checked under the item's lock, so work that finished before the wait began
    // is not missed.
    std::unique_lock<std::mutex> guard(item->lock);
    if (timeoutMs == INFINITE)
        item->done.wait(guard, [&] { return item->finished; });
    else if (!item->done.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return item->finished; }))
    {
        // The item is not taken back from the queue: the work may still run after this return, so
        // whatever it refers to must outlive the call.
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    if (result)
        *result = item->result;
    return TRUE;
}

BOOL PostToGuiThread(std::function<void()> work)
{
    CGuiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.attached)
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    // Posted under the lock, so the loop's thread cannot clear the dispatcher between the check
    // and the post.
    QCoreApplication::postEvent(s.dispatcher, new CWorkEvent(std::move(work)));
    return TRUE;
}

bool WaitReadableAnswering(int fd, DWORD timeoutMs)
{
    // Only the GUI thread may run sent work; other threads simply wait for fd.
    const bool gui = IsGuiThread();
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        int wait = -1;
        if (timeoutMs != INFINITE)
        {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            // The remaining time is computed afresh each round, so interruptions and sent work do
            // not restart the timeout. With 2000 ms given and 1500 spent it waits 500; with 2100
            // spent it polls once without waiting.
            if (spent >= timeoutMs)
                wait = 0;
            else
                wait = static_cast<int>(timeoutMs - spent);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {State().wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, gui ? 2 : 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        // Comes before the check of fd, so waiting senders are served even when the data is
        // already there. Posted work is not run here; it stays with the Qt loop.
        if (gui && (fds[1].revents & POLLIN))
            DrainSent();
        // A hang-up or error also counts as readable, so the caller's own read finds out about it.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            return true;
        // A timed wait that ran out goes round once more with a wait of 0, which catches data that
        // arrived at the last moment.
        if (r == 0 && wait == 0)
            return false;
    }
}

void ProcessGuiEvents(int milliseconds)
{
    if (!IsGuiThread())
        return;
    QElapsedTimer timer;
    timer.start();
    // At least one round runs, even for 0 milliseconds.
    do
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deferred deletions alone, so objects given to deleteLater are freed
        // here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (milliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (timer.elapsed() < milliseconds);
}
} // namespace QvUi
