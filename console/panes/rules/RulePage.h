// A tab page of the rule editor: a child dialog inside the editor's tab control that loads
// the edited rule into its controls and sends what the user changed to the host.
//
// Changes go to the host first: the document's rule takes them only once the host has
// agreed, and a refusal is shown to the user.
#pragma once

#include "platform/ui/DialogObject.h"

#include <string>

class CFrmRule;
class CQuillorvaneDoc;
class CRule;

class CRulePage : public CDialog
{
  public:
    CRulePage(UINT templateId, CFrmRule& owner);

    // Made as a child of the tab control (hidden until placed); FALSE when it cannot be.
    BOOL CreatePage(HWND tabControl);
    // The document's rule the page shows, nullptr when the tree's rule is not there.
    CRule* GetRule() const { return m_pRule; }

    // The frame's commands reach the page before the editor: TRUE when the page serves
    // the command, *enabled telling whether it can run now. A page serves the Edit commands
    // on its edit field that has the focus.
    virtual BOOL OnUpdatePaneCommand(UINT id, BOOL* enabled);
    // Runs a command; FALSE when the page does not serve it.
    virtual BOOL OnPaneCommand(UINT id);

  protected:
    CQuillorvaneDoc& GetDocument() const;
    // The document's rule of the tree's selected rule name (nullptr when none).
    CRule* FindRule() const;
    // Sends the changed copy; on success the document's rule takes it. FALSE after the
    // refusal was shown.
    BOOL SendRule(const CRule& changed);
    int Ask(const std::string& text, UINT type) const;

    CFrmRule& m_owner;
    CRule* m_pRule = nullptr;
};
