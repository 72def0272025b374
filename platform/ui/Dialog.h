// Dialogs built in code: a template (caption, size, controls with their ids) is
// registered under its id, and a dialog procedure or handler receives WM_INITDIALOG,
// WM_COMMAND from its buttons and the other window messages, as a dialog box would.
#pragma once

#include "platform/ui/Window.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

enum class EControlKind
{
    PushButton,
    DefPushButton,
    ListBox,
    Static,
    Edit,
    Custom, // made by the template's factory
};

struct CControlTemplate
{
    CControlTemplate() = default;
    CControlTemplate(int id_, EControlKind kind_, std::string text_, int x_, int y_, int width_,
                     int height_, bool hidden_ = false, bool disabled_ = false)
        : id(id_), kind(kind_), text(std::move(text_)), x(x_), y(y_), width(width_),
          height(height_), hidden(hidden_), disabled(disabled_)
    {
    }

    int id = 0;
    EControlKind kind = EControlKind::PushButton;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    bool hidden = false;
    bool disabled = false;
    std::string className; // for FindWindow-style lookups of custom controls
    std::function<QWidget*(QWidget* parent)> create;
};

struct CDialogTemplate
{
    std::string caption;
    int width = 200;
    int height = 100;
    bool resizable = false;
    // A child dialog (WS_CHILD) lives inside its parent's window: it is made hidden (the
    // parent places and shows it), and its keys go to the top-level dialog around it.
    bool child = false;
    // false: no title bar and no frame (a template without WS_CAPTION); the window is then
    // as large as its client area.
    bool captionBar = true;
    std::vector<CControlTemplate> controls;
};

// The Win32 dialog procedure: nonzero when it handled the message.
using DLGPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers (or replaces) the template of a dialog id.
void RegisterDialogTemplate(UINT id, CDialogTemplate dialogTemplate);
BOOL HasDialogTemplate(UINT id);
// A copy of the registered template; FALSE when the id has none.
BOOL GetDialogTemplate(UINT id, CDialogTemplate* dialogTemplate);

// DialogBoxParam: builds the dialog, sends WM_INITDIALOG with param and runs it modally;
// the value given to EndDialog, or -1 when the template is missing or there is no GUI.
// From any thread: a user-interface thread waits here while the dialog runs on the GUI
// thread.
LRESULT DialogBoxParam(UINT templateId, HWND parent, DLGPROC proc, LPARAM param);
LRESULT DialogBoxHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param);
// CreateDialogParam: the same, modeless and shown; 0 on failure. The caller destroys it.
HWND CreateDialogParam(UINT templateId, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogHandler(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param);
// DialogBoxIndirectParam / CreateDialogIndirectParam: the same from a template in memory.
LRESULT DialogBoxIndirectHandler(const CDialogTemplate& dialogTemplate, HWND parent,
                                 WINDOW_HANDLER handler, LPARAM param);
HWND CreateDialogIndirectHandler(const CDialogTemplate& dialogTemplate, HWND parent,
                                 WINDOW_HANDLER handler, LPARAM param);
// The same, for a dialog that is never shown: a window of the dialog's template that only
// receives messages (no frame appears on any display). The caller destroys it.
HWND CreateHiddenDialog(UINT templateId, HWND parent, WINDOW_HANDLER handler, LPARAM param);
// EndDialog: ends a modal dialog with the result (a modeless one is destroyed).
BOOL EndDialog(HWND dialog, LRESULT result);

// GetDlgItem / GetDlgCtrlID.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
// The dialog's default handling of a message its procedure left (WM_CLOSE = IDCANCEL).
LRESULT DefDlgProc(CWindowMessage& msg);

// The default push button, as the dialog manager keeps it. A dialog's default id is its
// template's default push button, else IDOK. The push button that has the focus carries
// the default style (BS_DEFPUSHBUTTON, see GetWindowStyle); when the focus moves to
// another control, the style goes back to the default id's button, or stays where it is
// when the dialog has no such button. Enter clicks the focused push button; elsewhere it
// sends the default id's command: the button's when it is enabled (a disabled or hidden
// one does nothing), the bare command (IDOK: the dialog's OK) when there is no button.
