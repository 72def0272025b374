// Command ids of the console's menus, toolbar and context menus, and its help contexts (those
// the process panes serve come from their header).
#pragma once

#include "console/panes/PaneView.h"
#include "console/panes/process/ProcessCommands.h"
#include "console/shell/HelpTopics.h"
#include "platform/base/Types.h"

// File
constexpr UINT ID_FILE_OPEN = 57601;
constexpr UINT ID_FILE_SAVE_ALL = 32866;
constexpr UINT ID_FILE_MRU_FILE1 = 57616;
constexpr UINT ID_APP_EXIT = 57665;
// Edit
constexpr UINT ID_EDIT_UNDO = 57643;
constexpr UINT ID_EDIT_CUT = 57635;
constexpr UINT ID_EDIT_PASTE = 57637;
constexpr UINT ID_EDIT_RENAME = 32822;
// View
constexpr UINT ID_VIEW_TOOLBAR = 59392;
constexpr UINT ID_VIEW_STATUS_BAR = 59393;
constexpr UINT ID_VIEW_SMALLICON = 59408;
constexpr UINT ID_VIEW_LARGEICON = 59409;
constexpr UINT ID_VIEW_LIST = 59410;
constexpr UINT ID_VIEW_DETAILS = 59411;
constexpr UINT ID_VIEW_LINEUP = 59412;
constexpr UINT ID_VIEW_BYNAME = 59413;
constexpr UINT ID_VIEW_STYLE = 32785;
constexpr UINT ID_VIEW_REFRESH = 32787;
constexpr UINT ID_VIEW_PROPERTIES = 32875;
// Insert
constexpr UINT ID_NEW_RULE = 32821;
constexpr UINT ID_NEW_PROGRAM_FILES = 32824;
// Process
constexpr UINT ID_PROCESS_RESUME_ALL = 32799;
constexpr UINT ID_FA_SELECTED_PROCESS = 32871;
constexpr UINT ID_FA_SELECTED_FILE = 32873;
constexpr UINT ID_FA_ALL_PROCESSES = 32872;
constexpr UINT ID_FA_NONE = 32836;
constexpr UINT ID_FA_CLEAR = 32863;
// Tools
constexpr UINT ID_SHIELD_ON = 32788;
constexpr UINT ID_SHIELD_OFF = 32789;
constexpr UINT ID_SHIELD_RECORD = 32790;
constexpr UINT ID_RECORD_BLINK = 32882;
constexpr UINT ID_APPLY_RULES = 32834;
constexpr UINT ID_CHECK_PROGRAM_FILES = 32883;
constexpr UINT ID_DIAG_RELOAD_CURRENT = 32867;
constexpr UINT ID_DIAG_SHOW_CLIENTS = 32868;
constexpr UINT ID_DIAG_HASH_DISPERSION = 32869;
constexpr UINT ID_DIAG_THREAD_TIMES = 32870;
constexpr UINT ID_OPTIONS = 32798;
// Help
constexpr UINT ID_HELP_FINDER = 57667;
constexpr UINT ID_TIP_OF_THE_DAY = 32885;
constexpr UINT ID_CHECK_FOR_UPDATES = 32884;
constexpr UINT ID_APP_ABOUT = 57664;
// Panes
constexpr UINT ID_NEXT_PANE = 57680;
constexpr UINT ID_PREV_PANE = 57681;
// The host selector's placeholder on the toolbar, and the selector itself.
constexpr UINT ID_HOST_PLACEHOLDER = 32776;
constexpr UINT IDC_HOST_COMBO = 1008;
// The tree's drop menu.
constexpr UINT ID_DROP_COPY_HERE = 32886;
constexpr UINT ID_DROP_MOVE_HERE = 32887;
constexpr UINT ID_DROP_CANCEL = 32888;
constexpr UINT ID_SEPARATOR = 0;


// String ids.
constexpr UINT IDS_FRAME_TITLE = 128;
constexpr UINT IDS_NO_LONGER_CONNECTED = 61446;
constexpr UINT IDS_PROGRAM_FILES = 61450;
constexpr UINT IDS_ALL_PROGRAM_FILES = 61451;
constexpr UINT IDS_ALL_PROGRAM_FILES_COUNT = 61452;
constexpr UINT IDS_QUARANTINE = 61455;

// Registers the console's strings (once per process).
void RegisterConsoleStrings();
