// Whether a local caller counts as an administrator of this machine: root, and a member of
// the Linux group that stands for the local Administrators group only where an installation
// names one (machine setting "AdministratorsGroup", empty by default: root alone).
#pragma once

#include <sys/types.h>

// IsMemberOfLocalAdminGroup for the peer of a local channel (its SO_PEERCRED uid and gid).
bool IsLocalAdministrator(uid_t uid, gid_t gid);
