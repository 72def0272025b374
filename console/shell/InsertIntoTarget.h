// Putting entries (process and program-file record texts, or paths) into a target of the
// host tree: All Program Files, a rule, the trusted signers, or the Current and Suspended
// lists. The one road every caller takes: the tree's paste and drops, the panes, the insert
// dialog and the requests of other programs.
#pragma once

#include "console/registration/RegistrationHost.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;

// The dispatcher by node kind: 6 without object All Program Files, 6 with a rule, 8 and 9
// that rule (object: one of the document's rules), 10 the signers (the first entry only),
// 2 resume, 3 suspend; any other kind gives FALSE. No entries: TRUE. prompt shows the
// entries for confirmation first; applyPrompt may ask to apply the rules to the running
// processes; reload has the content pane reloaded afterwards. TRUE when it was done.
BOOL InsertIntoTarget(CQuillorvaneDoc& doc, IRegistrationHost& host,
                      const std::vector<std::string>& entries, UINT kind, void* object, BOOL prompt,
                      BOOL applyPrompt, BOOL reload);
