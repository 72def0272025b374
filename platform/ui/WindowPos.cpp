/*
 * Gives Win32 placement, capture and coordinate calls a Qt body. Each exported function wraps its
 * work in OnGui, finds the widget behind the handle and answers 0 or FALSE when the work could not
 * be run. Mouse input takes another path: once EnableMouseMessages has put an event filter on a
 * top-level widget, Qt's mouse events there are turned into window messages and dispatched to the
 * same handle. The capture is one shared pointer, which SetCapture, ReleaseCapture and GetCapture
 * touch just inside OnGui, so it needs no lock.
 */
#include "platform/ui/WindowPos.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/WindowInternal.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

using namespace QvUi;

namespace
{
const char* const kMouseFilter = "qvMouseMessages";

// Packs x into the low and y into the high 16 bits. The masks keep a negative x from spilling into
// y: (-5, 20) gives 0xFFFB and 0x0014, so 0x0014FFFB, and GET_X_LPARAM's cast to short turns
// 0xFFFB back into -5.
LPARAM PointParam(const QPoint& p)
{
    return static_cast<LPARAM>(static_cast<DWORD>(p.x() & 0xFFFF) |
                               (static_cast<DWORD>(p.y() & 0xFFFF) << 16));
}

WPARAM Keys(const QMouseEvent* e)
{
    WPARAM keys = 0;
    // Qt's buttons() is the state after the event, so a press of the left button carries
    // MK_LBUTTON and its release does not.
    if (e->buttons() & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// A QPointer turns null when its widget is destroyed, so a window that dies with the capture
// simply reads as no capture.
QPointer<QWidget> g_capture; // GUI thread

// The mouse on the window itself (or passed on to it by a control that did not take it).
class CMouseFilter : public QObject
{
  public:
    // The window is also the filter's QObject parent: it deletes the filter with itself, which
    // keeps the raw m_window pointer valid for as long as the filter exists.
    explicit CMouseFilter(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object != m_window)
            return false;
        UINT message = 0;
        switch (event->type())
        {
        case QEvent::MouseButtonPress:
            // Other buttons leave message at 0, and the event then goes on to Qt untouched.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                message = WM_LBUTTONDOWN;
            break;
        case QEvent::MouseMove:
            message = WM_MOUSEMOVE;
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                message = WM_LBUTTONUP;
            break;
        default:
            break;
        }
        const HWND hwnd = GetWindowHandle(m_window);
        if (!message || !hwnd)
            return false;
        // The cast is valid because a non-zero message is set just for the three mouse event types
        // above.
        auto* mouse = static_cast<QMouseEvent*>(event);
        CWindowMessage msg{hwnd, message, Keys(mouse), PointParam(mouse->position().toPoint()),
                           nullptr};
        DispatchMessage(msg);
        // The event counts as handled whatever the window procedure made of the message, so the
        // widget's own mouse handler does not see it.
        return true;
    }

  private:
    QWidget* m_window;
};
} // namespace

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    return static_cast<BOOL>(OnGui(
        [=]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            // Child controls are refused: the topmost flag belongs to top-level windows.
            if (!w || !w->isWindow())
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // HWND_TOP or another window's handle changes nothing in the order; just the two
            // topmost values are acted on.
            if (!(flags & SWP_NOZORDER) &&
                (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
            {
                const bool topmost = insertAfter == HWND_TOPMOST;
                // Skipped when the flag already has the wanted value, which spares the window a
                // needless remake and flicker.
                if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != topmost)
                {
                    // A new flag remakes the native window: a shown one is shown again.
                    const bool visible = w->isVisible();
                    // Qt hides a widget when its window flags change, so the visibility has to be
                    // read before this call.
                    w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
                    if (visible)
                        w->show();
                }
            }
            if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE))
            {
                // The current rectangle fills in whichever half the flags keep. With SWP_NOSIZE,
                // x=10 and y=20, a window spanning 100 to 400 across keeps its width of 400 - 100
                // = 300 and moves to (10, 20).
                RECT r{};
                GetWindowRect(hwnd, &r);
                const int left = (flags & SWP_NOMOVE) ? r.left : x;
                const int top = (flags & SWP_NOMOVE) ? r.top : y;
                const int width = (flags & SWP_NOSIZE) ? r.right - r.left : cx;
                const int height = (flags & SWP_NOSIZE) ? r.bottom - r.top : cy;
                MoveWindow(hwnd, left, top, width, height, TRUE);
            }
            return TRUE;
        }));
}

DWORD GetWindowExStyle(HWND hwnd)
{
    return static_cast<DWORD>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            // An unknown handle and a window that is not topmost both give 0.
            return w && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? WS_EX_TOPMOST : 0;
        }));
}

int GetSystemMetrics(int index)
{
    if (!HasGuiThread())
        return 0;
    return static_cast<int>(OnGui(
        [index]() -> LRESULT
        {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen)
                return 0;
            switch (index)
            {
            case SM_CXSCREEN:
                return screen->geometry().width();
            case SM_CYSCREEN:
                return screen->geometry().height();
            default:
                return 0;
            }
        }));
}

BOOL GetTaskbarRect(RECT* rect)
{
    // Without a GUI thread the lambda is not run and the answer is FALSE.
    const BOOL found =
        HasGuiThread() && static_cast<BOOL>(OnGui(
                              [rect]() -> LRESULT
                              {
                                  QScreen* screen = QGuiApplication::primaryScreen();
                                  if (!screen || !rect)
                                      return FALSE;
                                  // QRect's right() and bottom() are the last pixel inside, hence
                                  // the +1 and -1 below. For a 1920x1080 screen with a work area
                                  // of 1920x1040 at the top, a.bottom() is 1039, so the bottom
                                  // strip starts at y=1040 and is 40 high; the other three have no
                                  // width or height and are invalid. The result is {0, 1040, 1920,
                                  // 1080}, with right and bottom exclusive as in a RECT.
                                  const QRect s = screen->geometry();
                                  const QRect a = screen->availableGeometry();
                                  // The four strips outside the work area; the largest is the
                                  // taskbar.
                                  const QRect strips[] = {
                                      QRect(QPoint(s.left(), a.bottom() + 1), s.bottomRight()),
                                      QRect(s.topLeft(), QPoint(s.right(), a.top() - 1)),
                                      QRect(s.topLeft(), QPoint(a.left() - 1, s.bottom())),
                                      QRect(QPoint(a.right() + 1, s.top()), s.bottomRight()),
                                  };
                                  // Starts with an area of 0, and a strip must be strictly larger
                                  // to replace it, so of two equal strips the first listed stays.
                                  QRect best;
                                  for (const QRect& strip : strips)
                                      if (strip.isValid() && strip.width() * strip.height() >
                                                                 best.width() * best.height())
                                          best = strip;
                                  if (!best.isValid() || best.isEmpty())
                                      return FALSE;
                                  *rect = {best.left(), best.top(), best.left() + best.width(),
                                           best.top() + best.height()};
                                  return TRUE;
                              }));
    // Set after OnGui, so one error code covers a missing GUI thread, no screen, a null rect and
    // no strip.
    if (!found)
        SetLastError(ERROR_NOT_FOUND);
    return found;
}

BOOL EnableMouseMessages(HWND hwnd)
{
    return static_cast<BOOL>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w || !w->isWindow())
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // The property marks a window that already has its filter, so repeated calls do not
            // pile up filters.
            if (!w->property(kMouseFilter).toBool())
            {
                w->installEventFilter(new CMouseFilter(w));
                w->setProperty(kMouseFilter, true);
            }
            return TRUE;
        }));
}

HWND SetCapture(HWND hwnd)
{
    return static_cast<HWND>(OnGui(
        [hwnd]() -> LRESULT
        {
            // Read before anything changes, since it is the return value on both paths. An unknown
            // handle leaves the present capture alone.
            const HWND previous = g_capture ? GetWindowHandle(g_capture) : 0;
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return previous;
            // The old holder lets go of the mouse before the new one grabs it; a window that
            // captures again is not released in between.
            if (g_capture && g_capture != w)
                g_capture->releaseMouse();
            g_capture = w;
            w->grabMouse();
            return previous;
        }));
}

BOOL ReleaseCapture()
{
    return static_cast<BOOL>(OnGui(
        []() -> LRESULT
        {
            // Having no capture is no failure: the result is still TRUE.
            if (g_capture)
                g_capture->releaseMouse();
            g_capture = nullptr;
            return TRUE;
        }));
}

HWND GetCapture()
{
    return static_cast<HWND>(
        OnGui([]() -> LRESULT { return g_capture ? GetWindowHandle(g_capture) : 0; }));
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, point]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w || !point)
                return FALSE;
            // The point is both input and output, so it is copied into a QPoint before it is
            // overwritten; on FALSE it keeps its old value.
            const QPoint p = w->mapToGlobal(QPoint(point->x, point->y));
            *point = {p.x(), p.y()};
            return TRUE;
        }));
}
