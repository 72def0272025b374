// The base of dialogs that live inside a form pane (a tab page of a rule, say): a child
// dialog whose keys are first offered around it, so that Ctrl+Tab switches the tabs of the
// form that holds it and the frames' keys work while the focus is inside the dialog.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <memory>

class QKeyEvent;
class QObject;

class CFormChildDialog : public CConsoleDialog
{
  public:
    // templateId names a child template (see CDialogTemplate::child); parent is the window
    // of the form that places and shows the dialog.
    CFormChildDialog(UINT templateId, void (*registerTemplate)(), HWND parent);
    ~CFormChildDialog() override;

    // Makes the dialog inside its parent (hidden) with its key handling.
    HWND Create();

    // A key pressed on a control of the dialog, before that control gets it: TRUE when it
    // was taken here (the control then never sees it).
    virtual BOOL PreTranslateMessage(QKeyEvent& key);

  protected:
    // The dialog's own handling of a key before anyone else's; TRUE when taken.
    virtual BOOL PreTranslateDialog(QKeyEvent& key);

  private:
    class CKeyFilter;
    std::unique_ptr<CKeyFilter> m_filter;
};
