/*
 * Recognises the Quarantine rule by comparing its name without regard to case, for names and rule
 * objects alike.
 */
#include "console/panes/rules/QuarantineRule.h"

#include "common/model/Rule.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "platform/base/Strings.h"

BOOL CQuarantineRule::IsName(const std::string& name)
{
    return EqualNoCase(name, QuarantineName()) ? TRUE : FALSE;
}

BOOL CQuarantineRule::IsRule(const CRule* rule)
{
    return rule && IsName(rule->GetName());
}
