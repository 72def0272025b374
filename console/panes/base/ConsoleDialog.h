// The shape of the console's dialogs: a template registered under its id at the first use,
// a modal run for the commands and a modeless one for tests, and the messages handed to
// OnInitDialog and OnCommand.
#pragma once

#include "platform/ui/Window.h"

class CConsoleDialog
{
  public:
    // registerTemplate registers the template of templateId when it is not yet there.
    CConsoleDialog(UINT templateId, void (*registerTemplate)(), HWND parent);
    // A window still open (a modeless run) goes with the object.
    virtual ~CConsoleDialog();
    CConsoleDialog(const CConsoleDialog&) = delete;
    CConsoleDialog& operator=(const CConsoleDialog&) = delete;

    // Runs the dialog modally: the value it ended with.
    LRESULT DoModal();
    // Modeless and shown, for tests; the dialog ends as a modal one would (and is destroyed).
    HWND Create();
    HWND GetWindow() const { return m_hwnd; }

  protected:
    virtual void OnInitDialog() = 0;
    // TRUE when the command was the dialog's.
    virtual BOOL OnCommand(WORD id) = 0;

    void End(LRESULT result);
    template <class T> T* Control(int id) const { return dynamic_cast<T*>(ControlWidget(id)); }
    QWidget* ControlWidget(int id) const;

    HWND m_hwnd = 0;

  private:
    LRESULT Handle(CWindowMessage& msg);

    UINT m_templateId;
    void (*m_registerTemplate)();
    HWND m_parent;
};
