// The console's help: the help file "<installation folder>\Quillorvane.chm" (a folder of
// pages, see platform/shell/HtmlHelp.h), the help map from resource and command ids to its
// contexts, and the help requests of the console's windows.
#pragma once

#include "platform/base/Types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// WinHelp commands.
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_FINDER = 0x000B;

// Contexts that the host tree asks for, by the kind of its selected node.
constexpr DWORD HELP_TREE_PROCESS_LISTS = 0x7000;
constexpr DWORD HELP_TREE_RULES = 0x7001; // rules, a rule's program files, Quarantine, Certificates
constexpr DWORD HELP_TREE_SCRIPT_FILTER = 0x7002;
// The context of the file-name pattern dialog.
constexpr DWORD HELP_PATTERN_DIALOG = 180;

// "<installation folder>\Quillorvane.chm".
std::string GetHelpFilePath();
// The help-map context of a resource or command id; 0 when the map has none.
DWORD HelpMapContext(DWORD id);
// Every (id, context) pair of the map, in search order.
std::vector<std::pair<DWORD, DWORD>> GetHelpMap();

// Shows the topic of a help context of the help file; when the help file has none, its
// default topic. FALSE when neither could be shown.
BOOL ShowHelpContext(DWORD contextId);
// The application's help routine: HELP_CONTEXT with an id of the help map shows its
// context; every other request (other commands, ids not in the map, a context that cannot
// be shown) opens the help file at its default topic.
BOOL AppWinHelp(std::uintptr_t data, UINT command);

// The help requests of the console's windows.
// Help Topics (57667) and WM_HELP on the main frame.
BOOL HelpTopics();
// F1 on a form pane: the pane's template id.
BOOL HelpForFormPane(UINT templateId);
// F1 on the host tree: one of the HELP_TREE_ contexts.
BOOL HelpForHostTree(DWORD context);
// The Help button and F1 of the file-name pattern dialog.
BOOL HelpForPatternDialog();
