/*
 * Carries a data object from a source window to registered drop targets. DoDragDrop builds one
 * CDragSession, publishes it in g_current and then lets either the installed driver or Qt's drag
 * play the user. With Qt, a CDropFilter on each registered widget turns the events into MoveOver
 * and Drop on that session, which calls the target and remembers the agreed effect. The data
 * itself stays in the session and does not pass through Qt.
 */
#include "platform/ui/DragDrop.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QWidget>

#include <map>

namespace
{
const char* const kMimeType = "application/x-quillorvane-drag";

std::map<HWND, IDropTarget*>& Targets()
{
    // Allocated once and not deleted, so a widget destroyed while static objects end can still
    // erase its entry.
    static auto* targets = new std::map<HWND, IDropTarget*>;
    return *targets;
}

DRAG_DRIVER& Driver()
{
    static auto* driver = new DRAG_DRIVER;
    return *driver;
}

// The session of the drag that runs now (Qt's drag delivers its events to the targets'
// filters while DoDragDrop waits in QDrag::exec).
CDragSession* g_current = nullptr;

Qt::DropActions ToQt(DWORD effects)
{
    Qt::DropActions actions;
    if (effects & DROPEFFECT_COPY)
        actions |= Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        actions |= Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        actions |= Qt::LinkAction;
    return actions;
}

// Reduces a set of effects to one action, with move before copy before link. For example, copy and
// move together (1 | 2 = 3) give MoveAction.
Qt::DropAction ToQtAction(DWORD effect)
{
    if (effect & DROPEFFECT_MOVE)
        return Qt::MoveAction;
    if (effect & DROPEFFECT_COPY)
        return Qt::CopyAction;
    if (effect & DROPEFFECT_LINK)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// Turns Qt's drag events on a target's widget into the session's moves and drop.
class CDropFilter : public QObject
{
  public:
    // The widget is the filter's parent: Qt deletes the filter with it, and eventFilter relies on
    // parent() being that widget.
    explicit CDropFilter(HWND hwnd, QObject* parent) : QObject(parent), m_hwnd(hwnd) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        (void)watched;
        switch (event->type())
        {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* e = static_cast<QDragMoveEvent*>(event);
            // A drag that is not ours is left to the widget's own handling.
            if (!g_current || !e->mimeData()->hasFormat(kMimeType))
                return false;
            const QPoint global =
                static_cast<QWidget*>(parent())->mapToGlobal(e->position().toPoint());
            const DWORD effect = g_current->MoveOver(m_hwnd, {global.x(), global.y()});
            if (effect != DROPEFFECT_NONE)
            {
                e->setDropAction(ToQtAction(effect));
                e->accept();
            }
            else if (event->type() == QEvent::DragEnter)
                // Entered where nothing may be dropped: the moves that follow still come,
                // as the effect may change over the window (a tree's nodes).
                e->accept();
            else
                e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            // Acts only while this window is still the current one; a leave that arrives after
            // another window was entered must not take the session off the new window.
            if (g_current && g_current->GetCurrentTarget() == m_hwnd)
                g_current->MoveOver(0, {});
            return true;
        case QEvent::Drop:
        {
            auto* e = static_cast<QDropEvent*>(event);
            if (!g_current || !e->mimeData()->hasFormat(kMimeType))
                return false;
            // The event's own position is not used: the session drops at the point and with the
            // effect of its last MoveOver.
            const DWORD effect = g_current->Drop();
            if (effect != DROPEFFECT_NONE)
            {
                e->setDropAction(ToQtAction(effect));
                e->accept();
            }
            else
                e->ignore();
            return true;
        }
        default:
            return false;
        }
    }

  private:
    HWND m_hwnd;
};
} // namespace

BOOL CDataObject::GetData(UINT format, std::vector<BYTE>* block) const
{
    auto it = m_blocks.find(format);
    if (it == m_blocks.end())
        return FALSE;
    // A null block makes the call a plain test for the format.
    if (block)
        *block = it->second;
    return TRUE;
}

std::vector<UINT> CDataObject::GetFormats() const
{
    std::vector<UINT> formats;
    for (const auto& [format, block] : m_blocks)
        formats.push_back(format);
    return formats;
}

BOOL RegisterDragDrop(HWND hwnd, IDropTarget* target)
{
    QWidget* widget = GetWindowWidget(hwnd);
    if (!widget || !target)
    {
        SetLastError(widget ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The widget already has its filter, so only the target changes; a second filter would act on
    // the same events again.
    if (Targets().count(hwnd))
    {
        Targets()[hwnd] = target;
        return TRUE;
    }
    Targets()[hwnd] = target;
    widget->setAcceptDrops(true);
    auto* filter = new CDropFilter(hwnd, widget);
    widget->installEventFilter(filter);
    QObject::connect(widget, &QObject::destroyed, [hwnd] { Targets().erase(hwnd); });
    return TRUE;
}

BOOL RevokeDragDrop(HWND hwnd)
{
    if (!Targets().erase(hwnd))
        return FALSE;
    if (QWidget* widget = GetWindowWidget(hwnd))
    {
        widget->setAcceptDrops(false);
        // The filter has no meta-object of its own: findChildren would take every child.
        for (QObject* child : widget->children())
            if (auto* filter = dynamic_cast<CDropFilter*>(child))
            {
                widget->removeEventFilter(filter);
                delete filter;
            }
    }
    return TRUE;
}

IDropTarget* GetDropTarget(HWND hwnd)
{
    auto it = Targets().find(hwnd);
    if (it == Targets().end())
        return nullptr;
    // A destroyed window's widget may still wait for its deletion: its target is gone.
    if (!GetWindowWidget(hwnd))
    {
        Targets().erase(it);
        return nullptr;
    }
    return it->second;
}

CDragSession::CDragSession(const CDataObject& data, DWORD allowed, BOOL rightButton, HWND source)
    : m_data(data), m_allowed(allowed), m_rightButton(rightButton), m_source(source)
{
}

DWORD CDragSession::MoveOver(HWND hwnd, POINT point)
{
    if (m_finished)
        return DROPEFFECT_NONE;
    m_point = point;
    IDropTarget* target = hwnd ? GetDropTarget(hwnd) : nullptr;
    // A target replaced while the pointer stays over the same window also counts as a change: the
    // old one is left and the new one entered.
    if (hwnd != m_over || target != m_target)
    {
        if (m_target)
            m_target->OnDragLeave();
        m_over = hwnd;
        m_target = target;
        // The mask drops effects the source did not offer: a target answering move (2) when only
        // copy (1) is allowed gives 2 & 1 = 0, which is none.
        m_effect = m_target
                       ? m_target->OnDragEnter(m_data, m_rightButton, point, m_allowed) & m_allowed
                       : DROPEFFECT_NONE;
    }
    // Runs right after an enter as well, so on the first move over a window the answer of
    // OnDragOver replaces that of OnDragEnter.
    if (m_target)
        m_effect = m_target->OnDragOver(m_data, m_rightButton, point, m_allowed) & m_allowed;
    return m_effect;
}

DWORD CDragSession::Drop()
{
    // A repeated call returns the first result and does not drop again.
    if (m_finished)
        return m_result;
    // Set before the target is called, so a MoveOver or Cancel made from inside OnDrop has no
    // effect.
    m_finished = TRUE;
    // A target that agreed to no effect gets OnDragLeave in place of OnDrop, so it can still
    // remove its drag feedback.
    if (!m_target || m_effect == DROPEFFECT_NONE)
    {
        if (m_target)
            m_target->OnDragLeave();
        m_result = DROPEFFECT_NONE;
        return m_result;
    }
    // The target may go away while it handles the drop (a view switch): ask it once.
    IDropTarget* target = m_target;
    m_target = nullptr;
    m_result = target->OnDrop(m_data, m_effect, m_point) ? m_effect : DROPEFFECT_NONE;
    return m_result;
}

void CDragSession::Cancel()
{
    if (m_finished)
        return;
    m_finished = TRUE;
    if (m_target)
        m_target->OnDragLeave();
    m_target = nullptr;
    m_result = DROPEFFECT_NONE;
}

DWORD DoDragDrop(const CDataObject& data, DWORD allowed, BOOL rightButton, HWND source)
{
    // One drag at a time: the filters find the session through g_current, so a nested call is
    // refused.
    if (!QvUi::IsGuiThread() || allowed == DROPEFFECT_NONE || g_current)
        return DROPEFFECT_NONE;
    CDragSession session(data, allowed, rightButton, source);
    g_current = &session;
    if (Driver())
        Driver()(session);
    else if (QWidget* widget = GetWindowWidget(source))
    {
        auto* drag = new QDrag(widget);
        auto* mime = new QMimeData;
        // The filter checks only that this format is present; the number is not read back there.
        mime->setData(kMimeType, QByteArray::number(source));
        drag->setMimeData(mime);
        drag->exec(ToQt(allowed), ToQtAction(allowed));
    }
    // Does nothing after a drop. Otherwise, as when the driver stopped early or the source has no
    // widget, it leaves the target and settles the result as none.
    session.Cancel();
    g_current = nullptr;
    return session.GetResult();
}

DRAG_DRIVER SetDragDriver(DRAG_DRIVER driver)
{
    DRAG_DRIVER previous = std::move(Driver());
    Driver() = std::move(driver);
    return previous;
}
