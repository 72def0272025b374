#include "console/panes/base/FormChildDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

namespace
{
// Offers the key to one window alone: its own handling, no one else's. TRUE when it took it.
bool Offer(QWidget* window, const QKeyEvent& key)
{
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(),
                   static_cast<ushort>(key.count()));
    copy.setAccepted(true);
    static_cast<QObject*>(window)->event(&copy);
    return copy.isAccepted();
}

bool IsCtrlTab(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
           (key.modifiers() & Qt::ControlModifier);
}

// Tab and Shift+Tab without Ctrl or Alt move between the dialog's controls: no frame's.
bool IsNavigation(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}
} // namespace

// Sees the keys of the application's widgets and hands those pressed inside the dialog to it
// before the control with the focus gets them.
class CFormChildDialog::CKeyFilter : public QObject
{
  public:
    CKeyFilter(CFormChildDialog& dialog, QWidget* widget) : m_dialog(dialog), m_widget(widget)
    {
        qApp->installEventFilter(this);
    }
    ~CKeyFilter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || m_busy)
            return false;
        // Only the first delivery, to the control itself: not its way up the parents.
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || target != QApplication::focusWidget() || !m_widget ||
            (target != m_widget && !m_widget->isAncestorOf(target)))
            return false;
        m_busy = true;
        const BOOL taken = m_dialog.PreTranslateMessage(*static_cast<QKeyEvent*>(event));
        m_busy = false;
        return taken != FALSE;
    }

  private:
    CFormChildDialog& m_dialog;
    QPointer<QWidget> m_widget;
    bool m_busy = false;
};

CFormChildDialog::CFormChildDialog(UINT templateId, void (*registerTemplate)(), HWND parent)
    : CConsoleDialog(templateId, registerTemplate, parent)
{
}

CFormChildDialog::~CFormChildDialog() = default;

HWND CFormChildDialog::Create()
{
    const HWND hwnd = CConsoleDialog::Create();
    if (QWidget* widget = GetWindowWidget(hwnd))
        m_filter = std::make_unique<CKeyFilter>(*this, widget);
    return hwnd;
}

BOOL CFormChildDialog::PreTranslateDialog(QKeyEvent& key)
{
    (void)key;
    return FALSE;
}

BOOL CFormChildDialog::PreTranslateMessage(QKeyEvent& key)
{
    // 1. The dialog's own handling.
    if (PreTranslateDialog(key))
        return TRUE;
    QWidget* dialog = GetWindowWidget(m_hwnd);
    if (!dialog)
        return FALSE;
    // 2. Ctrl+Tab: the windows around the dialog, nearest first; the one that takes it gets
    // the focus (the form's tabs switch).
    if (IsCtrlTab(key))
    {
        for (QWidget* around = dialog->parentWidget(); around; around = around->parentWidget())
            if (Offer(around, key))
            {
                around->setFocus(Qt::ShortcutFocusReason);
                return TRUE;
            }
    }
    // 3. The enclosing frames, innermost first.
    if (!IsNavigation(key))
        for (QWidget* around = dialog->parentWidget(); around; around = around->parentWidget())
            if (qobject_cast<QMainWindow*>(around) && Offer(around, key))
                return TRUE;
    // 4. The dialog's navigation between its controls (Tab, arrows) is the control's own
    // delivery of the key.
    return FALSE;
}
