/*
 * Ties a pane object to a window that comes and goes. Create registers the derived class's widget
 * with a handler that calls WindowProc; the window's end arrives as WM_DESTROY or as the widget's
 * destroyed signal, and both lead to WindowGone. m_hwnd tells whether a window exists, so
 * OnDestroy runs once per window.
 */
#include "console/panes/PaneView.h"

#include "console/shell/QuillorvaneDoc.h"

#include <QObject>
#include <QWidget>

CPaneView::CPaneView(CQuillorvaneDoc& doc) : m_doc(doc) {}

CPaneView::~CPaneView()
{
    ReleaseWindow();
}

void CPaneView::ReleaseWindow()
{
    // Disconnecting first keeps the deletion from calling WindowGone. The widget is looked up
    // before m_hwnd is cleared, since GetWidget needs the handle. A second call, from the base
    // destructor, finds no window and deletes null.
    QObject::disconnect(m_windowGone);
    QWidget* widget = GetWidget();
    m_hwnd = 0;
    delete widget;
}

HWND CPaneView::Create(HWND parent, const std::string& title)
{
    DestroyWindow();
    QWidget* parentWidget = GetWindowWidget(parent);
    if (!parentWidget)
        return 0;
    QWidget* widget = CreateWidget(parentWidget);
    if (!widget)
        return 0;
    widget->setWindowTitle(QString::fromStdString(title));
    m_hwnd = RegisterWindow(
        widget, GetWindowClass(), [this](CWindowMessage& msg) { return WindowProc(msg); }, parent);
    if (!m_hwnd)
    {
        // Without a registered handle nothing else would delete the widget.
        delete widget;
        return 0;
    }
    // The frame's widgets may take the pane's along when they go.
    m_windowGone = QObject::connect(widget, &QObject::destroyed, [this] { WindowGone(); });
    OnCreate();
    return m_hwnd;
}

void CPaneView::DestroyWindow()
{
    if (m_hwnd)
        ::DestroyWindow(m_hwnd);
}

void CPaneView::WindowGone()
{
    // The widget is deleted later; its end must not call back into a pane that may be gone
    // by then (or shows a newer window).
    QObject::disconnect(m_windowGone);
    // The second of the two notices finds the handle cleared and stops here. OnDestroy runs while
    // the handle is still set.
    if (!m_hwnd)
        return;
    OnDestroy();
    m_hwnd = 0;
}

QWidget* CPaneView::GetWidget() const
{
    return m_hwnd ? GetWindowWidget(m_hwnd) : nullptr;
}

LRESULT CPaneView::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_DESTROY)
    {
        WindowGone();
        return 0;
    }
    // A command the pane does not serve goes on to the default handling.
    if (msg.message == WM_COMMAND)
        return OnCommand(LOWORD(msg.wParam)) ? 0 : DefWindowProc(msg);
    return DefWindowProc(msg);
}

void CPaneView::SetStatusText(const std::string& text)
{
    if (m_host)
        m_host->SetStatusText(text);
}

void CPaneView::SetStatusTextId(UINT id)
{
    if (m_host)
        m_host->SetStatusTextId(id);
}

HWND CPaneView::GetMainWindow() const
{
    return m_host ? m_host->GetMainWindow() : m_doc.GetMainWindow();
}
