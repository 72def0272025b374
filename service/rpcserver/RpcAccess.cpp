#include "service/rpcserver/RpcAccess.h"

#include "common/rpc/ProtectionService.h"

#include <algorithm>
#include <iterator>

namespace
{
// Every change, and the procedures that check the level themselves in their own words.
constexpr unsigned s_adminWithContext[] = {18, 19, 20, 21, 23, 26, 27, 28, 36, 37,  38, 41, 42,
                                           44, 45, 47, 48, 49, 50, 51, 52, 53, 54,  77, 78, 79,
                                           80, 81, 84, 85, 86, 89, 90, 93, 98, 107, 108};
// Host browsing (55 to 63), the setup scans (64 to 69), file-activity records (70, 71),
// the signer of any file read as root (91), the pending-file review that rewrites the
// review state and list (104, 105) and diagnostics (25, 99 to 101, 109): none of them
// carries a context.
constexpr unsigned s_adminWithoutContext[] = {25, 55, 56,  57,  58,  59,  60, 61, 62,
                                              63, 64, 65,  66,  67,  68,  69, 70, 71,
                                              91, 99, 100, 101, 104, 105, 109};

bool Contains(const unsigned* begin, const unsigned* end, unsigned v)
{
    return std::find(begin, end, v) != end;
}
} // namespace

EProcedureAccess GetProcedureAccess(unsigned procNum)
{
    if (procNum <= 7)
        return EProcedureAccess::Open;
    if (procNum <= 16)
        return EProcedureAccess::Context;
    if (Contains(std::begin(s_adminWithContext), std::end(s_adminWithContext), procNum) ||
        Contains(std::begin(s_adminWithoutContext), std::end(s_adminWithoutContext), procNum))
        return EProcedureAccess::Admin;
    return EProcedureAccess::Read;
}

const char* GetProcedureName(unsigned procNum)
{
    if (procNum >= PROTECTION_SERVICE_PROCEDURE_COUNT)
        return "?";
    const char* name = ProtectionServiceProcedures()[procNum].Name;
    return name ? name : "?";
}
