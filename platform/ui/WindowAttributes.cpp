// What a window shows and how it takes input: its text, enabled and visible state, focus,
// activation, style and the wait cursor.
#include "platform/ui/Window.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/WindowInternal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

using namespace QvUi;

// Reads and changes what a window shows and how it takes input by handing a closure to OnGui,
// which runs it on the GUI thread and returns its result to the caller. The closure looks the
// widget up by handle there, so a window that has gone by then yields 0, FALSE or an empty text.
// Only the foreground request goes further: for a window outside this process it finds the owner
// and sends it a bus request. Focus queries share a helper that maps a Qt widget to a registered
// handle.
BOOL SetForegroundWindow(HWND hwnd)
{
    if (IsLocalWindow(hwnd))
        return static_cast<BOOL>(OnGui(
            [hwnd]() -> LRESULT
            {
                QWidget* widget = GetWindowWidget(hwnd);
                if (!widget)
                    return FALSE;
                // A child's handle is accepted too: window() climbs to the top-level widget that
                // holds it, and that one is raised and activated.
                QWidget* top = widget->window();
                // Whoever asks for a window wants to see it: a minimised one comes back.
                if (top->isMinimized())
                    top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
                top->raise();
                top->activateWindow();
                return TRUE;
            }));
    const DWORD owner = RemoteOwner(hwnd);
    if (owner == 0)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the owner may raise its windows: the request goes to it.
    CBusRequest request;
    request.op = EBusOp::Foreground;
    request.hwnd = hwnd;
    request.timeoutMs = 2000;
    return BusCall(owner, request, nullptr);
}

// An active window that was never registered, such as a plain Qt dialog, gives 0 as well, since no
// parent is tried here.
HWND GetForegroundWindow()
{
    if (!HasGuiThread())
        return 0;
    return static_cast<HWND>(
        OnGui([]() -> LRESULT { return GetWindowHandle(QApplication::activeWindow()); }));
}

// Qt keeps override cursors on a stack, so calls nest: after two begins and one end the hourglass
// still shows. Each begin needs its own end, on early exits too.
void BeginWaitCursor()
{
    OnGui(
        []() -> LRESULT
        {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return 0;
        });
}

void EndWaitCursor()
{
    OnGui(
        []() -> LRESULT
        {
            QApplication::restoreOverrideCursor();
            return 0;
        });
}

std::string GetWindowText(HWND hwnd)
{
    std::string text;
    // The closure writes into the local text by reference, which relies on OnGui returning only
    // after it has run.
    OnGui(
        [hwnd, &text]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return 0;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text().toStdString();
            else if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text().toStdString();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                text = e->text().toStdString();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                text = g->title().toStdString();
            else
                text = w->windowTitle().toStdString();
            return 1;
        });
    return text;
}

// Tests the widget types in the same order as GetWindowText, so a text set here is read back from
// the same property. Keep the two chains in step.
BOOL SetWindowText(HWND hwnd, const std::string& text)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, &text]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return FALSE;
            const QString t = QString::fromStdString(text);
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                b->setText(t);
            else if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(t);
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                e->setText(t);
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                g->setTitle(t);
            else
                w->setWindowTitle(t);
            return TRUE;
        }));
}

// Returns the state before the call: nonzero if the window was disabled. isEnabled also counts
// disabled parents, so a child of a disabled parent reports nonzero even when it was not disabled
// itself.
BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, enable]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return FALSE;
            const bool wasDisabled = !w->isEnabled();
            w->setEnabled(enable != FALSE);
            return wasDisabled;
        }));
}

BOOL IsWindowEnabled(HWND hwnd)
{
    return static_cast<BOOL>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            return w && w->isEnabled();
        }));
}

// Returns whether the window was visible before, so FALSE may mean hidden or no such window. Any
// command other than SW_HIDE shows it.
BOOL ShowWindow(HWND hwnd, int command)
{
    return static_cast<BOOL>(OnGui(
        [hwnd, command]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return FALSE;
            const bool wasVisible = w->isVisible();
            w->setVisible(command != SW_HIDE);
            return wasVisible;
        }));
}

BOOL UpdateWindow(HWND hwnd)
{
    return static_cast<BOOL>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return FALSE;
            if (w->isVisible())
                w->repaint();
            return TRUE;
        }));
}

namespace
{
// The registered window of a widget or of its nearest registered ancestor.
HWND RegisteredOf(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (const HWND hwnd = GetWindowHandle(widget))
            return hwnd;
    return 0;
}
} // namespace

HWND GetFocus()
{
    if (!HasGuiThread())
        return 0;
    return static_cast<HWND>(
        OnGui([]() -> LRESULT { return RegisteredOf(QApplication::focusWidget()); }));
}

HWND SetFocus(HWND hwnd)
{
    return static_cast<HWND>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // Read before setFocus, which would otherwise make the new window its own predecessor.
            // A result of 0 can also mean that nothing registered had the focus.
            const HWND previous = RegisteredOf(QApplication::focusWidget());
            w->setFocus(Qt::OtherFocusReason);
            return previous;
        }));
}

LONG GetWindowStyle(HWND hwnd)
{
    return static_cast<LONG>(OnGui(
        [hwnd]() -> LRESULT
        {
            QWidget* w = GetWindowWidget(hwnd);
            if (!w)
                return 0;
            LONG style = 0;
            if (!w->isWindow())
                style |= WS_CHILD;
            // isHidden and WA_ForceDisabled describe the window itself, while isVisible and
            // isEnabled would mix in its parents. A shown, enabled default push button inside a
            // hidden dialog thus gives 0x40000000 | 0x10000000 | 0x00000001 = 0x50000001.
            if (!w->isHidden())
                style |= WS_VISIBLE;
            if (w->testAttribute(Qt::WA_ForceDisabled))
                style |= WS_DISABLED;
            if (auto* button = qobject_cast<QPushButton*>(w); button && button->isDefault())
                style |= BS_DEFPUSHBUTTON;
            return style;
        }));
}
