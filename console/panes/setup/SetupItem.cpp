/*
 * Starts a candidate with no process id, and with command-line mask 1 when restricted or 0 when
 * not.
 */
#include "console/panes/setup/SetupItem.h"

CSetupItem::CSetupItem(const std::string& path, const std::string& ruleName, BOOL restricted)
    : CProcess(INVALID_PID, path.c_str()), m_strRuleName(ruleName)
{
    SetChecksum(0);
    SetValidChecksum(1);
    SetAllowInvalidChecksum(0);
    SetCmdLineMask(restricted ? 1 : 0);
}
