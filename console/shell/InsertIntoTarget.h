// Putting entries (process and program-file record texts, or paths) into a target of the
// host tree. The process road is here: onto Current the processes are resumed, onto
// Suspended they are suspended.
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;

// The dispatcher by node kind. Kinds 2 and 3 take the process road; the roads that register
// program files and signers belong to the registration part of the console, which is not
// there yet: they give FALSE, as does any other kind. No entries: TRUE.
BOOL InsertIntoTarget(CQuillorvaneDoc& doc, HWND owner, const std::vector<std::string>& entries,
                      UINT kind, void* object, BOOL prompt, BOOL applyPrompt);
