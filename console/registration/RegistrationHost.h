// What the registration road needs of the window around it: the owner of its dialogs, the
// status text, the content pane and the host tree to bring up to date afterwards, and the
// rule remembered for the host's insert-into choice. The road also runs without a window
// (the defaults), then only its dialogs and messages appear.
#pragma once

#include "platform/ui/Window.h"

#include <string>

class CQuillorvaneDoc;
class CRule;

class IRegistrationHost
{
  public:
    virtual ~IRegistrationHost() = default;
    // The parent of the road's dialogs and messages (the main window's by default).
    virtual HWND GetOwnerWindow() const;
    // The status bar's message; an empty text restores the idle message.
    virtual void SetStatusText(const std::string& text) { (void)text; }
    // WM_RELOAD_VIEW to the content pane.
    virtual void ReloadContentPane() {}
    // The counts of the host tree.
    virtual void UpdateItemCounts() {}
    // A rule made during the road gets its tree node.
    virtual void AddRuleNode(CRule& rule) { (void)rule; }
    // The rule remembered for the host's insert-into prompt (RememberedInsertIntoRule)
    // unless a host overrides it.
    virtual std::string GetInsertIntoRule(CQuillorvaneDoc& doc);
    virtual void SetInsertIntoRule(CQuillorvaneDoc& doc, const std::string& name);
};

// The rule proposed when nothing else was chosen for a host.
constexpr const char* DEFAULT_INSERT_INTO_RULE = "MyAllowRule";

// The target rule remembered for the connected host (profile "TmpHostData\<host>", value
// "InsertInto", default "MyAllowRule"): kept while it names an allow rule of the document
// (case ignored), else "MyAllowRule" when that is one, else the document's first allow rule;
// empty when the document has none. The one place of this rule: the application's commands
// and every registration host answer through it.
std::string RememberedInsertIntoRule(const CQuillorvaneDoc& doc);
// Remembers the name only when it names an allow rule of the document.
void RememberInsertIntoRule(const CQuillorvaneDoc& doc, const std::string& name);

// The host the road uses when its caller names none: the one a main window registered,
// else one without a window.
IRegistrationHost& DefaultRegistrationHost();
// The main window registers its host for its lifetime (nullptr: none again).
void SetDefaultRegistrationHost(IRegistrationHost* host);

// The status text for the lifetime of the object, then the idle message again; the
// hourglass meanwhile.
class CRegistrationBusy
{
  public:
    CRegistrationBusy(IRegistrationHost& host, const std::string& text);
    ~CRegistrationBusy();
    CRegistrationBusy(const CRegistrationBusy&) = delete;
    CRegistrationBusy& operator=(const CRegistrationBusy&) = delete;

  private:
    IRegistrationHost& m_host;
};
