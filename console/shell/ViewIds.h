// The content views of the console: the node kinds of the host tree, which are also the
// ids the right-hand frame switches between.
#pragma once

#include "platform/base/Types.h"

enum EViewId : UINT
{
    VIEW_PROCESSES = 1,
    VIEW_CURRENT = 2,
    VIEW_SUSPENDED = 3,
    VIEW_RECORDED = 4,
    VIEW_LOG = 5,
    VIEW_PROGRAM_FILES = 6, // All Program Files, a rule's Program Files, Quarantine
    VIEW_RULES = 7,
    VIEW_ALLOW_RULE = 8,
    VIEW_BLOCK_RULE = 9,
    VIEW_CERTIFICATES = 10,
    VIEW_SETTINGS = 11,
    VIEW_NOTIFICATION = 12,
    VIEW_SCRIPT_FILTER = 13,
    VIEW_USERS = 14,
};
