// Turning the setup wizard's choices into the host's configuration: the Quarantine rule,
// one allow rule per source with its selected programs, the administrator, the saved
// configuration and the shield mode.
#pragma once

#include "console/panes/setup/SetupItem.h"
#include "platform/process/ProcessHandle.h"
#include "platform/ui/Window.h"

#include <functional>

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
    // that cannot be registered is logged and passed over.
    BOOL RegisterCandidate(const CSetupItem& item);

  private:
    BOOL UseRule(const std::string& name);
    BOOL UpdateKnownFile(const CSetupItem& item);

    CQuillorvaneDoc& m_doc;
    HWND m_hOwner;
    std::string m_strCurrentRule;
};

// Asked between two candidates: TRUE stops the run.
using SetupCancelCheck = std::function<BOOL()>;

// The selected candidates in registration order (current, screen savers, system,
// startup, then the "Office" and the own-programs candidates of the miscellaneous list);
// an empty-path candidate stands for a rule that gets no program, so that it still exists.
std::vector<const CSetupItem*> BuildRegistrationList(const CSetupChoices& choices,
                                                     SetupItemList& placeholders);

// TRUE when every candidate was taken and nothing cancelled the run.
BOOL RegisterSelected(CQuillorvaneDoc& doc, const CSetupChoices& choices, HWND owner,
                      const SetupCancelCheck& cancelled = {});

// The whole setup; TRUE when everything up to the evaluation of the running processes
// was applied; FALSE after the failure was shown. The finished dialog (and the Readme)
// come only after a full success.
BOOL ApplySetupChoices(CQuillorvaneDoc& doc, const CSetupChoices& choices, HWND owner,
                       const SetupCancelCheck& cancelled = {});

// Starts the reader on the document, shown normally and inheriting no descriptors.
BOOL LaunchReadme(const std::string& reader, const std::string& document, CProcessHandle& process);
// Brings the window back in front after another program took the foreground.
void RestoreForegroundWindow(HWND hwnd);
