// The access every procedure of ProtectionService requires, in one table that the server's
// call gate applies before a procedure runs, so that a procedure's own code never checks
// who is calling unless its rule is special.
#pragma once

#include <cstddef>

enum class EProcedureAccess
{
    // Reachability, versions and the connection procedures themselves (0 to 7).
    Open,
    // The procedure checks its context itself (the monitoring procedures 8 to 16).
    Context,
    // A login of at least the read level on the caller's association (an anonymous one
    // counts while "AllowAnonymousRead" allows it).
    Read,
    // The administrator level: through the context parameter (results 87 and 5 with the
    // access-denied line), or, for a procedure without one, a current administrator login
    // on the caller's association.
    Admin,
};

EProcedureAccess GetProcedureAccess(unsigned procNum);
// The procedure's name ("RPC_AddRule"), "?" for an unknown number.
const char* GetProcedureName(unsigned procNum);
