// The content views of the console: the node kinds of the host tree, which are also the
// ids the right-hand frame switches between. The process views (1 to 5) are those of the
// process panes.
#pragma once

#include "console/panes/process/ProcessCommands.h"

constexpr int VIEW_PROGRAM_FILES = 6; // All Program Files, a rule's Program Files, Quarantine
constexpr int VIEW_RULES = 7;
constexpr int VIEW_ALLOW_RULE = 8;
constexpr int VIEW_BLOCK_RULE = 9;
constexpr int VIEW_CERTIFICATES = 10;
constexpr int VIEW_SETTINGS = 11;
constexpr int VIEW_NOTIFICATION = 12;
constexpr int VIEW_SCRIPT_FILTER = 13;
constexpr int VIEW_USERS = 14;
