// Host names as the console shows and compares them, and the remembered host and user
// pairs of the connect dialog.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// The display name of the local host.
constexpr const char* LOCAL_HOST_NAME = "(local host)";
// A remote host name has at most this many characters (the network address buffer).
constexpr size_t MAX_REMOTE_HOST_CHARS = 27;
// The "HostUsers" value keeps at most this many host and user pairs.
constexpr size_t MAX_HOST_USERS = 20;

// "(local host)", "local host", "localhost" or "127.0.0.1", compared with case.
BOOL IsLocalHostName(std::string_view name);
// 0 when both are local host names, else the comparison of the two without case.
int CompareHostNames(std::string_view a, std::string_view b);

// Records host and user as the newest pair of "HostUsers": an older pair of the host goes,
// and the oldest pairs go while 20 or more remain. A failed write is ignored. A host with
// ";" or "=", or a user with ";", is not recorded: the pairs are split at them.
void UpdateHostUsers(std::string_view host, std::string_view user);
// The "HostUsers" text with the pair added (the same rule, without the registry).
std::string AddHostUser(std::string_view hostUsers, std::string_view host, std::string_view user);
