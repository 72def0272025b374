// The base of the form panes: the pane's window holds a form, a child dialog made from the
// pane's template, whose controls are reached by their ids. The form follows the pane's
// size; its buttons and check boxes send their clicks to OnFormCommand. On an edit control
// that has the focus the pane serves the Edit commands. Leaving the pane exchanges its data
// (DoDataExchange with save set).
#pragma once

#include "console/panes/PaneView.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListCtrl.h"

#include <QPointer>

#include <string>

class CPaneFormView : public CPaneView
{
  public:
    explicit CPaneFormView(CQuillorvaneDoc& doc);
    ~CPaneFormView() override;

    // The form's template id, which is also the pane's help context.
    virtual UINT GetTemplateId() const = 0;

    HWND GetForm() const { return m_form; }
    HWND GetDlgItem(int id) const;
    template <class T> T* Control(int id) const
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(id)));
    }
    // Moves the data between the controls and the pane (save: controls to the host); FALSE
    // when the exchange failed and has told the user why.
    BOOL UpdateData(BOOL save);

    void OnActivateView(BOOL activate) override;
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void OnCreate() override;
    void OnDestroy() override;

    // The form: controls with their ids, made for this pane (a control may be one of the
    // pane's own, such as its list).
    virtual CDialogTemplate BuildTemplate() = 0;
    // After the form's controls exist.
    virtual void OnFormCreated() {}
    // A click of a button or check box of the form; TRUE when handled.
    virtual BOOL OnFormCommand(WORD id) { return OnCommand(id); }
    // The pane got a new size.
    virtual void OnFormSize(int width, int height) { (void)width, (void)height; }
    virtual BOOL DoDataExchange(BOOL save)
    {
        (void)save;
        return TRUE;
    }

    std::string GetControlText(int id) const;
    void SetControlText(int id, const std::string& text);
    void EnableControl(int id, BOOL enable);
    BOOL IsChecked(int id) const;
    void SetChecked(int id, BOOL checked);
    // A message box of the console over the pane.
    int Message(const std::string& text, UINT type) const;
    // "The host refused to <action> (error N)." with the document's last error.
    void Refused(const std::string& action) const;

  private:
    // OnCommand's work once RunEnabledCommand let the command through.
    BOOL RunCommand(UINT id);
    class CFormWidget;
    void Resized(int width, int height);

    HWND m_form = 0;
    // Null once the widget is being deleted.
    QPointer<CFormWidget> m_widget;
};

// A list of a form whose last column fills the list's width.
void StretchLastColumn(CListCtrl& list);
