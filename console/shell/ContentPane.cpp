/*
 * Gives a pane controller its widget under the parent it is handed, registers that widget so its
 * messages reach OnMessage, and takes it away again. A non-zero m_hwnd is the sign that a widget
 * exists.
 */
#include "console/shell/ContentPane.h"

#include <QTreeWidget>

CContentPane::~CContentPane()
{
    // The registered handler captures this, so the window must not outlive the controller.
    DestroyPaneWindow();
}

HWND CContentPane::CreatePaneWindow(QWidget* parent, const std::string& title, UINT viewId)
{
    DestroyPaneWindow();
    QWidget* widget = CreateWidget(parent);
    if (!widget)
        return 0;
    widget->setWindowTitle(QString::fromStdString(title));
    widget->setObjectName(QString::fromStdString(title));
    m_hwnd = RegisterWindow(
        widget, LIST_PANE_CLASS, [this](CWindowMessage& msg) { return OnMessage(msg); },
        GetWindowHandle(parent));
    if (!m_hwnd)
    {
        // Without a handle DestroyWindow cannot reach the widget.
        delete widget;
        return 0;
    }
    m_viewId = viewId;
    widget->show();
    return m_hwnd;
}

void CContentPane::DestroyPaneWindow()
{
    if (m_hwnd)
    {
        const HWND hwnd = m_hwnd;
        // Cleared first, so calls made during the destruction find no window.
        m_hwnd = 0;
        DestroyWindow(hwnd);
    }
}

QWidget* CContentPane::GetPaneWidget() const
{
    return m_hwnd ? GetWindowWidget(m_hwnd) : nullptr;
}

LRESULT CContentPane::OnMessage(CWindowMessage& msg)
{
    return DefWindowProc(msg);
}

QWidget* CFrmEmpty::CreateWidget(QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    return list;
}
