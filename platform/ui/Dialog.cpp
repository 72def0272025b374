/*
 * Builds Qt dialogs from templates and drives them with Win32 messages. The creating calls run
 * Build on the GUI thread, which makes a CQvDialog, registers it and then adds its controls;
 * WM_INITDIALOG goes to the handler before the dialog is shown. A modal dialog then runs in
 * RunModal until EndDialog stores a result and stops the loop, while a modeless one is returned as
 * a handle. Button clicks, Enter and Esc reach the handler as WM_COMMAND. Control ids live in a Qt
 * property, through which GetDlgItem finds a control again.
 */
#include "platform/ui/Dialog.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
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
// Callers hold g_templatesLock. The map is never deleted, so it stays usable during static
// destruction.
std::map<UINT, CDialogTemplate>& Templates()
{
    static auto* templates = new std::map<UINT, CDialogTemplate>;
    return *templates;
}

// Marks the buttons MakeControl makes itself. A QPushButton from a custom factory is not marked
// here and so takes no part in the handling of the default button.
const char* const kPushButton = "qvPushButton";

bool IsPushButton(const QWidget* widget)
{
    return widget && widget->property(kPushButton).toBool();
}

class CQvDialog : public QDialog
{
  public:
    CQvDialog(QWidget* parent, bool child) : QDialog(parent), m_child(child)
    {
        // QDialog is a top-level window by default, so a child is turned into a plain widget. Only
        // a top-level dialog watches the focus, also for the child dialogs inside it.
        if (child)
            setWindowFlags(Qt::Widget);
        else
            m_focusWatch = QObject::connect(qApp, &QApplication::focusChanged, this,
                                            [this](QWidget*, QWidget* now) { OnFocus(now); });
    }

    // The focus moves while the base classes delete the controls; by then this part of the
    // dialog is gone, so it stops watching before.
    ~CQvDialog() override { QObject::disconnect(m_focusWatch); }

    // Esc and Enter become the commands of the Cancel and OK buttons, as in a dialog box.
    void reject() override { Command(IDCANCEL); }
    void accept() override { Command(IDOK); }

    void Command(int id)
    {
        // The handle is 0 until Build has registered the dialog. A dialog without a control of
        // this id still gets the command, with lParam 0.
        if (m_hwnd)
            SendMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                        static_cast<LPARAM>(GetDlgItem(m_hwnd, id)));
    }

    // The push button of the default id, nullptr when the dialog has none.
    QPushButton* DefaultIdButton() const
    {
        for (QPushButton* button : findChildren<QPushButton*>())
            if (IsPushButton(button) && button->property(kCtrlId).toInt() == m_defaultId)
                return button;
        return nullptr;
    }

    HWND m_hwnd = 0;
    bool m_modal = false;
    // True only while exec() runs, when EndDialog has a loop to stop.
    bool m_running = false;
    // Lets EndDialog take effect during WM_INITDIALOG, before the loop starts.
    bool m_ended = false;
    LRESULT m_result = 0;
    int m_defaultId = IDOK;

  protected:
    void keyPressEvent(QKeyEvent* key) override
    {
        // A child dialog is part of the dialog around it: that one handles the keys.
        if (m_child)
        {
            key->ignore();
            return;
        }
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the keypad carries KeypadModifier and still counts as plain; Ctrl+Enter does
        // not. Other keys, Esc included, go to QDialog, which calls reject() for Esc.
        const bool plain = key->modifiers() == Qt::NoModifier ||
                           (key->modifiers() == Qt::KeypadModifier && key->key() == Qt::Key_Enter);
        if (!enter || !plain)
        {
            QDialog::keyPressEvent(key);
            return;
        }
        // The focused push button takes Enter itself; here the focus is elsewhere.
        if (QPushButton* button = DefaultIdButton())
        {
            if (button->isEnabled() && button->isVisible())
                button->click();
            // Enter ends here even when the button is disabled or hidden, so no bare command is
            // sent in its place.
            return;
        }
        Command(m_defaultId);
    }

  private:
    void OnFocus(QWidget* now)
    {
        // For a control in a child dialog, window() is the top-level dialog, so its focus counts
        // too.
        if (!now || now->window() != this)
            return;
        // With default id 1 and buttons 1 and 2, focus on button 2 gives it the default style;
        // moving on to an edit field gives the style back to button 1.
        QPushButton* target =
            IsPushButton(now) ? static_cast<QPushButton*>(now) : DefaultIdButton();
        if (!target || target->isDefault())
            return;
        // The others lose the style first, so that no two buttons carry it at once.
        for (QPushButton* button : findChildren<QPushButton*>())
            if (button != target && IsPushButton(button))
                button->setDefault(false);
        target->setDefault(true);
    }

    bool m_child = false;
    QMetaObject::Connection m_focusWatch;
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
    // The pointer may refer to c.className, so it is valid only while the template is.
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
        // The dialog moves the default itself (see OnFocus), as the dialog manager does.
        button->setAutoDefault(false);
        button->setProperty(kPushButton, true);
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
        // A custom control without a factory gives nullptr, and Build then leaves it out.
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

// A nonzero result ends the handling. Zero, or a missing handler, leaves the message to
// DefDlgProc.
WINDOW_HANDLER WrapHandler(WINDOW_HANDLER handler)
{
    return [handler](CWindowMessage& msg) -> LRESULT
    {
        const LRESULT handled = handler ? handler(msg) : 0;
        return handled ? handled : DefDlgProc(msg);
    };
}

CQvDialog* Build(const CDialogTemplate& tpl, HWND parent, WINDOW_HANDLER handler, bool modal)
{
    QWidget* parentWidget = GetWindowWidget(parent);
    if (tpl.child && !parentWidget)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto* dialog = new CQvDialog(parentWidget, tpl.child);
    dialog->setWindowTitle(QString::fromStdString(tpl.caption));
    // A dialog gives its font to its controls, as a dialog box does.
    dialog->setFont(QApplication::font());
    dialog->resize(tpl.width, tpl.height);
    if (!tpl.resizable && !tpl.child)
        dialog->setFixedSize(tpl.width, tpl.height);
    dialog->setSizeGripEnabled(tpl.resizable && !tpl.child);
    dialog->m_modal = modal;
    if (!tpl.captionBar)
        dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    if (tpl.child)
        dialog->hide(); // until its parent places and shows it
    else
        dialog->winId(); // the native window exists before WM_INITDIALOG, so its frame counts
    // The dialog is registered before its controls, which need its handle as their parent and send
    // their clicks to it. The class name is the one Win32 gives dialog boxes.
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
        // A factory may already have registered its control; that handle is kept.
        HWND ctrl = GetWindowHandle(control);
        if (!ctrl)
            ctrl = RegisterWindow(control, ClassOf(c), nullptr, hwnd);
        if (auto* button = qobject_cast<QPushButton*>(control))
        {
            const int id = c.id;
            // The handles and the id are captured by value, since the loop's variables are gone
            // when a click arrives.
            QObject::connect(button, &QPushButton::clicked,
                             [hwnd, ctrl, id]
                             {
                                 SendMessage(hwnd, WM_COMMAND,
                                             MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                             static_cast<LPARAM>(ctrl));
                             });
            // The first default push button with an id other than IDOK wins: with ids 5 and 7 in
            // that order, the default id is 5.
            if (c.kind == EControlKind::DefPushButton && dialog->m_defaultId == IDOK)
                dialog->m_defaultId = c.id;
        }
    }
    // The default id's button starts with the default style.
    if (!tpl.child)
        if (QPushButton* button = dialog->DefaultIdButton())
            button->setDefault(true);
    return dialog;
}

// A copy of a registered template, under its lock.
bool FindTemplate(UINT id, CDialogTemplate* tpl)
{
    // Copying lets the caller build the dialog without the lock, so a handler that registers or
    // opens another template does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_templatesLock);
    auto it = Templates().find(id);
    if (it == Templates().end())
        return false;
    *tpl = it->second;
    return true;
}

LRESULT RunModal(CQvDialog* dialog, LPARAM param)
{
    const HWND hwnd = dialog->m_hwnd;
    CWindowMessage init{hwnd, WM_INITDIALOG, 0, param, nullptr};
    DispatchMessage(init);
    // The handler may have destroyed the window or called EndDialog during WM_INITDIALOG. After
    // EndDialog the loop is skipped, and the stored result is still returned.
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

HWND Initialise(CQvDialog* dialog, LPARAM param, bool show)
{
    const HWND hwnd = dialog->m_hwnd;
    CWindowMessage init{hwnd, WM_INITDIALOG, 0, param, nullptr};
    DispatchMessage(init);
    // A handler that ends or destroys the dialog in WM_INITDIALOG makes creation return 0; the
    // dialog pointer must not be used after that.
    if (!IsLocalWindow(hwnd))
        return 0;
    if (show)
        dialog->show();
    return hwnd;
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

BOOL GetDialogTemplate(UINT id, CDialogTemplate* dialogTemplate)
{
    CDialogTemplate tpl;
    if (!FindTemplate(id, &tpl))
        return FALSE;
    if (dialogTemplate)
        *dialogTemplate = std::move(tpl);
    return TRUE;
}

LRESULT DialogBoxIndirectHandler(const CDialogTemplate& dialogTemplate, HWND parent,
                                 WINDOW_HANDLER handler, LPARAM param)
{
    if (!IsGuiThread())
    {
        // The references captured below stay valid because this thread waits for the result. A
        // dialog that ends with -1 cannot be told from a failure.
        LRESULT result = -1;
        if (!RunOnGuiThread(
                [&] { return DialogBoxIndirectHandler(dialogTemplate, parent, handler, param); },
                &result))
            return -1;
        return result;
    }
    CQvDialog* dialog = Build(dialogTemplate, parent, WrapHandler(std::move(handler)), true);
    return dialog ? RunModal(dialog, param) : -1;
}

LRESULT DialogBoxHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param)
{
    CDialogTemplate tpl;
    if (!FindTemplate(templateId, &tpl))
    {
        SetLastError(kErrorResourceNameNotFound);
        return -1;
    }
    return DialogBoxIndirectHandler(tpl, parent, std::move(handler), param);
}

LRESULT DialogBoxParam(UINT templateId, HWND parent, DLGPROC proc, LPARAM param)
{
    return DialogBoxHandler(templateId, parent, WrapProc(proc), param);
}

HWND CreateDialogIndirectHandler(const CDialogTemplate& dialogTemplate, HWND parent,
                                 WINDOW_HANDLER handler, LPARAM param)
{
    if (!IsGuiThread())
    {
        LRESULT result = 0;
        RunOnGuiThread(
            [&]() -> LRESULT
            { return CreateDialogIndirectHandler(dialogTemplate, parent, handler, param); },
            &result);
        return static_cast<HWND>(result);
    }
    CQvDialog* dialog = Build(dialogTemplate, parent, WrapHandler(std::move(handler)), false);
    return dialog ? Initialise(dialog, param, !dialogTemplate.child) : 0;
}

HWND CreateDialogHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param)
{
    CDialogTemplate tpl;
    if (!FindTemplate(templateId, &tpl))
    {
        SetLastError(kErrorResourceNameNotFound);
        return 0;
    }
    return CreateDialogIndirectHandler(tpl, parent, std::move(handler), param);
}

HWND CreateHiddenDialog(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param)
{
    if (!IsGuiThread())
    {
        LRESULT result = 0;
        RunOnGuiThread([&]() -> LRESULT
                       { return CreateHiddenDialog(templateId, parent, handler, param); },
                       &result);
        return static_cast<HWND>(result);
    }
    CDialogTemplate tpl;
    if (!FindTemplate(templateId, &tpl))
    {
        SetLastError(kErrorResourceNameNotFound);
        return 0;
    }
    CQvDialog* dialog = Build(tpl, parent, WrapHandler(std::move(handler)), false);
    // WM_INITDIALOG is still sent; only the showing is left out.
    return dialog ? Initialise(dialog, param, false) : 0;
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
    // The cast rejects handles of controls and of other windows that are not dialogs made here.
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
    // The call to done() ends exec(), and RunModal then returns m_result, so the 0 passed here is
    // not used. Before the loop runs, setting m_ended is enough.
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
        // Checking isValid() matters for id 0, since a missing property also reads as 0. With
        // duplicate ids the first child found wins.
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
        // Closing only asks: the dialog stays open unless the handler acts on the Cancel command,
        // for example by calling EndDialog. The lParam is 0 when there is no Cancel button.
        CWindowMessage cancel{msg.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                              static_cast<LPARAM>(GetDlgItem(msg.hwnd, IDCANCEL)), nullptr};
        DispatchMessage(cancel);
    }
    return 0;
}
