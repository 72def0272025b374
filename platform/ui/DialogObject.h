// CDialog: a dialog as an object, the way the programs' dialogs are written. The window's
// messages reach virtual handlers, and data moves between controls and members through
// DoDataExchange. Windows are made from templates registered by id (see Dialog.h) or
// given in memory.
#pragma once

#include "platform/ui/Dialog.h"

#include <optional>
#include <string>

class CDialog
{
  public:
    explicit CDialog(UINT templateId = 0, HWND parent = 0);
    // The window goes with the object (without calling back into it).
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally: the value given to EndDialog, -1 when it cannot be shown.
    virtual LRESULT DoModal();
    // The template DoModal uses instead of the registered one.
    void InitModalIndirect(CDialogTemplate dialogTemplate);
    // Modeless, from the template of the id or from one in memory; FALSE when the window
    // cannot be made (no template, no parent for a child, no GUI).
    BOOL Create(UINT templateId, HWND parent = 0);
    BOOL CreateIndirect(const CDialogTemplate& dialogTemplate, HWND parent = 0);
    // Modeless as a child window of the parent, whatever the template's own style.
    BOOL CreateAsChild(UINT templateId, HWND parent);
    BOOL DestroyWindow();
    // Ends the modal loop with the result (a modeless dialog is destroyed).
    void EndDialog(LRESULT result);
    // Moves the data: controls to members (TRUE, with validation) or back; FALSE when the
    // exchange failed (it has told the user why).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const;
    UINT GetTemplateId() const { return m_nIDTemplate; }

    HWND m_hWnd = 0;

  protected:
    // WM_INITDIALOG: the members go into the controls. TRUE.
    virtual BOOL OnInitDialog();
    // IDOK (the Enter key): the data is saved and the dialog ends with IDOK.
    virtual void OnOK();
    // IDCANCEL (Esc, the Cancel button, closing the window): ends with IDCANCEL.
    virtual void OnCancel();
    // Default: nothing to move, TRUE.
    virtual BOOL DoDataExchange(BOOL saveAndValidate);
    // WM_COMMAND; TRUE when handled. Default: IDOK and IDCANCEL as above.
    virtual BOOL OnCommand(WORD id, WORD notifyCode, HWND control);
    // WM_DESTROY, before the window goes.
    virtual void OnDestroy();
    // Every message of the window comes here first; nonzero when handled.
    virtual LRESULT WindowProc(CWindowMessage& msg);

    UINT m_nIDTemplate = 0;
    HWND m_hWndParent = 0;

  private:
    WINDOW_HANDLER Handler();
    BOOL CreateFrom(UINT templateId, HWND parent, bool asChild);

    std::optional<CDialogTemplate> m_indirect;
};
