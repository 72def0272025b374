#include "platform/ui/Dialog.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <map>
#include <mutex>

using namespace QvUi;

namespace
{
const char* const kCtrlId = "qvCtrlId";
constexpr DWORD kErrorResourceNameNotFound = 1814;

std::mutex g_templatesLock;
std::map<UINT, CDialogTemplate>& Templates()
{
    static auto* templates = new std::map<UINT, CDialogTemplate>;
    return *templates;
}

class CQvDialog : public QDialog
{
  public:
    explicit CQvDialog(QWidget* parent) : QDialog(parent) {}

    // Esc and Enter become the commands of the Cancel and OK buttons, as in a dialog box.
    void reject() override { Command(IDCANCEL); }
    void accept() override { Command(IDOK); }

    void Command(int id)
    {
        if (m_hwnd)
            SendMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                        static_cast<LPARAM>(GetDlgItem(m_hwnd, id)));
    }

    HWND m_hwnd = 0;
    bool m_modal = false;
    bool m_running = false;
    bool m_ended = false;
    LRESULT m_result = 0;
};

const char* ClassOf(const CControlTemplate& c)
{
    switch (c.kind)
    {
    case EControlKind::PushButton:
    case EControlKind::DefPushButton:
        return "Button";
    case EControlKind::ListBox:
        return "ListBox";
    case EControlKind::Static:
        return "Static";
    case EControlKind::Edit:
        return "Edit";
    case EControlKind::Custom:
        break;
    }
    return c.className.empty() ? "Custom" : c.className.c_str();
}

QWidget* MakeControl(const CControlTemplate& c, QWidget* parent)
{
    const QString text = QString::fromStdString(c.text);
    switch (c.kind)
    {
    case EControlKind::PushButton:
    case EControlKind::DefPushButton:
    {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        button->setDefault(c.kind == EControlKind::DefPushButton);
        return button;
    }
    case EControlKind::ListBox:
    {
        auto* list = new QListWidget(parent);
        // Whole lines scroll, so the scroll position is the top line's index.
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        list->setUniformItemSizes(true);
        return list;
    }
    case EControlKind::Static:
        return new QLabel(text, parent);
    case EControlKind::Edit:
        return new QLineEdit(text, parent);
    case EControlKind::Custom:
        return c.create ? c.create(parent) : nullptr;
    }
    return nullptr;
}

WINDOW_HANDLER WrapProc(DLGPROC proc)
{
    return [proc](CWindowMessage& msg) -> LRESULT
    {
        const LRESULT handled = proc ? proc(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
        return handled ? handled : DefDlgProc(msg);
    };
}

WINDOW_HANDLER WrapHandler(WINDOW_HANDLER handler)
{
    return [handler](CWindowMessage& msg) -> LRESULT
    {
        const LRESULT handled = handler ? handler(msg) : 0;
        return handled ? handled : DefDlgProc(msg);
    };
}

CQvDialog* Build(UINT templateId, HWND parent, WINDOW_HANDLER handler, bool modal)
{
    CDialogTemplate tpl;
    {
        std::lock_guard<std::mutex> guard(g_templatesLock);
        auto it = Templates().find(templateId);
        if (it == Templates().end())
        {
            SetLastError(kErrorResourceNameNotFound);
            return nullptr;
        }
        tpl = it->second;
    }
    auto* dialog = new CQvDialog(GetWindowWidget(parent));
    if (tpl.child)
        dialog->setWindowFlags(Qt::Widget);
    dialog->setWindowTitle(QString::fromStdString(tpl.caption));
    // A dialog gives its font to its controls, as a dialog box does.
    dialog->setFont(QApplication::font());
    dialog->resize(tpl.width, tpl.height);
    if (!tpl.resizable)
        dialog->setFixedSize(tpl.width, tpl.height);
    dialog->setSizeGripEnabled(tpl.resizable && !tpl.child);
    dialog->m_modal = modal;
    // The native window exists before WM_INITDIALOG, so its frame counts in its rectangle.
    if (!tpl.child)
        dialog->winId();
    const HWND hwnd = RegisterWindow(dialog, "#32770", std::move(handler), tpl.child ? parent : 0);
    if (!hwnd)
    {
        delete dialog;
        return nullptr;
    }
    dialog->m_hwnd = hwnd;
    for (const CControlTemplate& c : tpl.controls)
    {
        QWidget* control = MakeControl(c, dialog);
        if (!control)
            continue;
        control->setGeometry(c.x, c.y, c.width, c.height);
        control->setProperty(kCtrlId, c.id);
        control->setVisible(!c.hidden);
        control->setEnabled(!c.disabled);
        HWND ctrl = GetWindowHandle(control);
        if (!ctrl)
            ctrl = RegisterWindow(control, ClassOf(c), nullptr, hwnd);
        if (auto* button = qobject_cast<QPushButton*>(control))
        {
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked,
                             [hwnd, ctrl, id]
                             {
                                 SendMessage(hwnd, WM_COMMAND,
                                             MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                             static_cast<LPARAM>(ctrl));
                             });
        }
    }
    return dialog;
}
} // namespace

void RegisterDialogTemplate(UINT id, CDialogTemplate dialogTemplate)
{
    std::lock_guard<std::mutex> guard(g_templatesLock);
    Templates()[id] = std::move(dialogTemplate);
}

BOOL HasDialogTemplate(UINT id)
{
    std::lock_guard<std::mutex> guard(g_templatesLock);
    return Templates().count(id) != 0;
}

LRESULT DialogBoxHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param)
{
    if (!IsGuiThread())
    {
        LRESULT result = -1;
        if (!RunOnGuiThread([&] { return DialogBoxHandler(templateId, parent, handler, param); },
                            &result))
            return -1;
        return result;
    }
    CQvDialog* dialog = Build(templateId, parent, WrapHandler(std::move(handler)), true);
    if (!dialog)
        return -1;
    const HWND hwnd = dialog->m_hwnd;
    CWindowMessage init{hwnd, WM_INITDIALOG, 0, param, nullptr};
    DispatchMessage(init);
    if (IsLocalWindow(hwnd) && !dialog->m_ended)
    {
        dialog->m_running = true;
        dialog->exec();
        dialog->m_running = false;
    }
    const LRESULT result = dialog->m_result;
    if (IsLocalWindow(hwnd))
        DestroyWindow(hwnd);
    return result;
}

LRESULT DialogBoxParam(UINT templateId, HWND parent, DLGPROC proc, LPARAM param)
{
    return DialogBoxHandler(templateId, parent, WrapProc(proc), param);
}

HWND CreateDialogHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param)
{
    if (!IsGuiThread())
    {
        LRESULT result = 0;
        RunOnGuiThread([&]() -> LRESULT
                       { return CreateDialogHandler(templateId, parent, handler, param); },
                       &result);
        return static_cast<HWND>(result);
    }
    CQvDialog* dialog = Build(templateId, parent, WrapHandler(std::move(handler)), false);
    if (!dialog)
        return 0;
    const HWND hwnd = dialog->m_hwnd;
    CWindowMessage init{hwnd, WM_INITDIALOG, 0, param, nullptr};
    DispatchMessage(init);
    if (!IsLocalWindow(hwnd))
        return 0;
    dialog->show();
    return hwnd;
}

HWND CreateDialogParam(UINT templateId, HWND parent, DLGPROC proc, LPARAM param)
{
    return CreateDialogHandler(templateId, parent, WrapProc(proc), param);
}

BOOL EndDialog(HWND dialog, LRESULT result)
{
    if (!IsGuiThread())
    {
        LRESULT r = FALSE;
        RunOnGuiThread([&]() -> LRESULT { return EndDialog(dialog, result); }, &r);
        return static_cast<BOOL>(r);
    }
    auto* widget = dynamic_cast<CQvDialog*>(GetWindowWidget(dialog));
    if (!widget)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    widget->m_result = result;
    widget->m_ended = true;
    if (!widget->m_modal)
        return DestroyWindow(dialog);
    if (widget->m_running)
    {
        widget->setProperty("qvEnding", true);
        widget->done(0);
    }
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    for (HWND child : GetChildWindows(dialog))
    {
        QWidget* w = GetWindowWidget(child);
        if (w && w->property(kCtrlId).isValid() && w->property(kCtrlId).toInt() == id)
            return child;
    }
    return 0;
}

int GetDlgCtrlID(HWND control)
{
    QWidget* w = GetWindowWidget(control);
    return w && w->property(kCtrlId).isValid() ? w->property(kCtrlId).toInt() : 0;
}

LRESULT DefDlgProc(CWindowMessage& msg)
{
    if (msg.message == WM_CLOSE)
    {
        CWindowMessage cancel{msg.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                              static_cast<LPARAM>(GetDlgItem(msg.hwnd, IDCANCEL)), nullptr};
        DispatchMessage(cancel);
    }
    return 0;
}
