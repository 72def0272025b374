// Which rule is the Quarantine: the one named as string 61455 ("Quarantine"), in any case.
// The host tree shows only the exactly named one as the Quarantine's node; the panes treat
// every spelling alike, so that no way edits or lists the Quarantine as an ordinary rule.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CRule;

struct CQuarantineRule
{
    static BOOL IsName(const std::string& name);
    // FALSE for no rule.
    static BOOL IsRule(const CRule* rule);
};
