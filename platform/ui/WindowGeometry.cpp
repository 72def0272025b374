// Rectangles of windows and their placement on the screen.
#include "platform/ui/Window.h"

#include "platform/ui/WindowInternal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

using namespace QvUi;

namespace
{
// A Qt rectangle as RECT: right and bottom lie just outside it.
RECT ToRect(const QRect& r)
{
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
} // namespace

namespace
{
// The rectangle of the window's widget that of gives, taken on the GUI thread; FALSE
// without a widget or a rectangle to fill.
BOOL WidgetRect(HWND hwnd, RECT* rect, QRect (*of)(const QWidget&))
{
    return static_cast<BOOL>(OnGui(
        [hwnd, rect, of]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w || !rect)
                return FALSE;
            *rect = ToRect(of(*w));
            return TRUE;
        }));
}
} // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    return WidgetRect(hwnd, rect,
                      [](const QWidget& w) {
                          return w.isWindow() ? w.frameGeometry()
                                              : QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
                      });
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    return WidgetRect(hwnd, rect,
                      [](const QWidget& w) { return QRect(0, 0, w.width(), w.height()); });
}

BOOL GetChildRect(HWND hwnd, RECT* rect)
{
    return WidgetRect(hwnd, rect,
                      [](const QWidget& w)
                      { return w.isWindow() ? w.frameGeometry() : w.geometry(); });
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    return static_cast<BOOL>(OnGui(
        [=]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return FALSE;
            if (w->isWindow())
            {
                // The rectangle includes the frame, as the window rectangle does.
                const QRect frame = w->frameGeometry();
                const int extraW = frame.width() - w->width();
                const int extraH = frame.height() - w->height();
                w->move(x, y);
                w->resize(std::max(0, width - extraW), std::max(0, height - extraH));
            }
            else
                w->setGeometry(x, y, width, height);
            if (repaint)
                w->update();
            return TRUE;
        }));
}

BOOL GetWorkArea(HWND hwnd, RECT* rect)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, rect]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            QScreen* screen = w ? w->screen() : QGuiApplication::primaryScreen();
            if (!screen || !rect)
                return FALSE;
            const QRect r = screen->availableGeometry();
            *rect = ToRect(r);
            return TRUE;
        }));
}
