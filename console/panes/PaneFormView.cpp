/*
 * Puts a child dialog inside the pane's window and keeps it at the pane's size. OnCreate builds
 * the form from the derived pane's template and passes its WM_COMMAND clicks to OnFormCommand,
 * which by default ends in OnCommand. The Edit commands act on whichever line edit inside the pane
 * has the focus, first through OnUpdateCommand and then through RunCommand. m_form is 0 while
 * there is no form, and the control helpers and UpdateData depend on that.
 */
#include "console/panes/PaneFormView.h"

#include "console/shell/CommandGate.h"
#include "console/shell/CommandIds.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QResizeEvent>
#include <QTreeView>
#include <QWidget>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
} // namespace

// The pane's window: it tells the pane its new size.
class CPaneFormView::CFormWidget : public QWidget
{
  public:
    CFormWidget(CPaneFormView& pane, QWidget* parent) : QWidget(parent), m_pane(&pane) {}
    // The pane is gone, or its window is: a widget whose deletion waits for the event loop
    // must not call it any more.
    void Forget() { m_pane = nullptr; }

  protected:
    // The base handler runs first; after Forget the widget still resizes itself but no longer
    // reaches the pane.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_pane)
            m_pane->Resized(event->size().width(), event->size().height());
    }

  private:
    CPaneFormView* m_pane;
};

CPaneFormView::CPaneFormView(CQuillorvaneDoc& doc) : CPaneView(doc) {}

CPaneFormView::~CPaneFormView()
{
    // ReleaseWindow does not run OnDestroy, so the back pointer is cut here, before the widget is
    // deleted and while the pane is still whole.
    if (m_widget)
        m_widget->Forget();
    ReleaseWindow();
}

QWidget* CPaneFormView::CreateWidget(QWidget* parent)
{
    m_widget = new CFormWidget(*this, parent);
    return m_widget;
}

void CPaneFormView::OnCreate()
{
    CDialogTemplate form = BuildTemplate();
    // Whatever the derived template says, the form is embedded: a child window without a caption
    // bar.
    form.child = true;
    form.captionBar = false;
    m_form = CreateDialogIndirectHandler(
        form, GetSafeHwnd(),
        [this](CWindowMessage& msg) -> LRESULT
        {
            // Only WM_COMMAND is taken, with the control id in the low word. It is answered with 1
            // even when OnFormCommand returns FALSE; other messages get 0.
            if (msg.message != WM_COMMAND)
                return 0;
            OnFormCommand(LOWORD(msg.wParam));
            return 1;
        },
        0);
    QWidget* widget = GetWindowWidget(m_form);
    if (!widget)
        return;
    // Check boxes click as buttons do.
    const HWND formHwnd = m_form;
    // The lambda captures handles and the id by value, so it holds no pointer to the pane. The
    // click is sent to the form as WM_COMMAND and takes the same path through the handler above.
    for (QCheckBox* box : widget->findChildren<QCheckBox*>())
    {
        const HWND control = GetWindowHandle(box);
        const int id = GetDlgCtrlID(control);
        QObject::connect(box, &QAbstractButton::clicked,
                         [formHwnd, control, id]
                         {
                             SendMessage(formHwnd, WM_COMMAND,
                                         MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                         static_cast<LPARAM>(control));
                         });
    }
    // A resize that came before m_form was set had no form to act on, so the form takes the pane's
    // current size here. This does not call OnFormSize; Resized does.
    if (QWidget* pane = GetWidget())
        widget->setGeometry(0, 0, pane->width(), pane->height());
    widget->show();
    OnFormCreated();
}

void CPaneFormView::OnDestroy()
{
    // The widget may live on until the event loop deletes it, so it is detached before the pointer
    // is dropped. Clearing m_form then makes GetDlgItem return 0 and UpdateData a no-op.
    if (m_widget)
        m_widget->Forget();
    m_widget = nullptr;
    m_form = 0;
}

void CPaneFormView::Resized(int width, int height)
{
    if (QWidget* widget = GetWindowWidget(m_form))
        widget->setGeometry(0, 0, width, height);
    if (m_form)
        OnFormSize(width, height);
}

HWND CPaneFormView::GetDlgItem(int id) const
{
    return m_form ? ::GetDlgItem(m_form, id) : 0;
}

BOOL CPaneFormView::UpdateData(BOOL save)
{
    // Without a form there is nothing to exchange, which counts as success.
    return m_form ? DoDataExchange(save) : TRUE;
}

void CPaneFormView::OnActivateView(BOOL activate)
{
    // Leaving the pane writes its values.
    if (!activate)
        UpdateData(TRUE);
}

namespace
{
// The edit control of the form that has the focus.
QLineEdit* FocusedEdit(QWidget* pane)
{
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // A focused edit elsewhere in the application does not count; it must be a descendant of this
    // pane's widget.
    return edit && pane && pane->isAncestorOf(edit) ? edit : nullptr;
}
} // namespace

BOOL CPaneFormView::OnUpdateCommand(UINT id, BOOL* enabled)
{
    // With no focused edit, no command is claimed, not even a disabled one, and *enabled stays
    // untouched.
    QLineEdit* edit = FocusedEdit(GetWidget());
    if (!edit)
        return FALSE;
    switch (id)
    {
    // Both need a selection; cut also needs a writable edit, so a read-only edit with selected
    // text allows copy but not cut.
    case ID_EDIT_COPY:
    case ID_EDIT_CUT:
        *enabled = edit->hasSelectedText() && (id == ID_EDIT_COPY || !edit->isReadOnly());
        return TRUE;
    case ID_EDIT_PASTE:
        *enabled = !edit->isReadOnly() && IsClipboardFormatAvailable(CF_TEXT);
        return TRUE;
    case ID_EDIT_DELETE:
        *enabled = !edit->isReadOnly();
        return TRUE;
    case ID_EDIT_UNDO:
        *enabled = edit->isUndoAvailable();
        return TRUE;
    case ID_EDIT_SELECT_ALL:
        *enabled = TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CPaneFormView::OnCommand(UINT id)
{
    return RunEnabledCommand(*this, id, &CPaneFormView::RunCommand);
}

BOOL CPaneFormView::RunCommand(UINT id)
{
    // edit is dereferenced below without a test. This relies on the enabled check in OnCommand, as
    // OnUpdateCommand turns down the Edit commands when no edit of the pane has the focus.
    QLineEdit* edit = FocusedEdit(GetWidget());
    switch (id)
    {
    case ID_EDIT_COPY:
        edit->copy();
        break;
    case ID_EDIT_CUT:
        edit->cut();
        break;
    case ID_EDIT_PASTE:
        edit->paste();
        break;
    case ID_EDIT_DELETE:
        // Without a selection, del() removes the character right of the cursor; with one,
        // inserting an empty text replaces the selected text with nothing.
        if (!edit->hasSelectedText())
            edit->del();
        else
            edit->insert("");
        break;
    case ID_EDIT_UNDO:
        edit->undo();
        break;
    case ID_EDIT_SELECT_ALL:
        edit->selectAll();
        break;
    default:
        break;
    }
    return TRUE;
}

std::string CPaneFormView::GetControlText(int id) const
{
    return GetWindowText(GetDlgItem(id));
}

void CPaneFormView::SetControlText(int id, const std::string& text)
{
    SetWindowText(GetDlgItem(id), text);
}

void CPaneFormView::EnableControl(int id, BOOL enable)
{
    EnableWindow(GetDlgItem(id), enable);
}

BOOL CPaneFormView::IsChecked(int id) const
{
    // A missing control, or one that is not a button, reads as unchecked.
    const auto* box = Control<QAbstractButton>(id);
    return box && box->isChecked() ? TRUE : FALSE;
}

void CPaneFormView::SetChecked(int id, BOOL checked)
{
    // Qt emits clicked for user clicks but not for setChecked, so setting a check box here sends
    // no WM_COMMAND through the connection made in OnCreate.
    if (auto* box = Control<QAbstractButton>(id))
        box->setChecked(checked != FALSE);
}

int CPaneFormView::Message(const std::string& text, UINT type) const
{
    return MessageBox(GetMainWindow(), text, CAPTION, type);
}

void CPaneFormView::Refused(const std::string& action) const
{
    Message("The host refused to " + action + " (error " +
                std::to_string(GetDocument().GetLastErrorCode()) + ").",
            MB_OK | MB_ICONSTOP);
}

void StretchLastColumn(CListCtrl& list)
{
    if (auto* view = qobject_cast<QTreeView*>(list.GetWidget()))
        view->header()->setStretchLastSection(true);
}
