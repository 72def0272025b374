// Turning the setup wizard's choices into the host's configuration: the Quarantine rule,
// one allow rule per source with its selected programs, the administrator, the saved
// configuration and the shield mode.
#pragma once

#include "console/panes/setup/SetupItem.h"
#include "platform/process/ProcessHandle.h"
#include "platform/ui/Window.h"

class CQuillorvaneDoc;

constexpr UINT IDS_MY_ALLOW_RULE = 61449;
constexpr const char* SETUP_OFFICE_RULE = "Office";
constexpr const char* SETUP_CAPTION = "Quillorvane";

// The registration run: one candidate at a time into the rule it names.
class CSetupRegistration
{
  public:
    CSetupRegistration(CQuillorvaneDoc& doc, HWND owner) : m_doc(doc), m_hOwner(owner) {}

    // FALSE (after the message) when the candidate's rule cannot be had; a program file
    // that cannot be registered is logged and passed over. currentRule is the run's rule
    // so far (empty at its start).
    BOOL RegisterCandidate(const CSetupItem& item, std::string& currentRule);

  private:
    BOOL UseRule(const std::string& name);
    BOOL UpdateKnownFile(const CSetupItem& item);

    CQuillorvaneDoc& m_doc;
    HWND m_hOwner;
};

// The selected candidates in registration order (current, screen savers, system,
// startup, then the "Office" and the own-programs candidates of the miscellaneous list);
// an empty-path candidate stands for a rule that gets no program, so that it still exists.
std::vector<CSetupItem*> BuildRegistrationList(CSetupChoices& choices, SetupItemList& placeholders);

// The run in the batch dialog ("Registering files..."); TRUE when every candidate was
// taken and the administrator did not stop it.
BOOL RegisterSelected(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);

// The Quarantine rule (a block rule that ends its programs) unless the host has one; FALSE
// when it cannot be added.
BOOL EnsureQuarantineRule(CQuillorvaneDoc& doc);

// The whole setup; TRUE when everything up to the evaluation of the running processes
// was applied; FALSE after the failure was shown. The finished dialog (and the Readme)
// come only after a full success.
BOOL ApplySetupChoices(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);

// Starts the reader on the document, shown normally and inheriting no descriptors.
BOOL LaunchReadme(const std::string& reader, const std::string& document, CProcessHandle& process);
// Brings the window back in front after another program took the foreground.
void RestoreForegroundWindow(HWND hwnd);
