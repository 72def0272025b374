// What the live backends share of fanotify.
#pragma once

#include "platform/base/Types.h"

#include <string>

// The error of a fanotify_init that failed with errno `err`, with the reason; EINVAL is
// the kernel's answer to a class of group it does not have (`what`, e.g. "permission
// events").
DWORD FanotifyInitError(int err, const char* what, std::string& reason);
// The path a notice's file descriptor names in this program's view; empty when it cannot
// be read.
std::string FanotifyFdPath(int fd);
