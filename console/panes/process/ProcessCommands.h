// Command ids of the process panes (menus 128 and 139) and the strings they use.
#pragma once

#include "platform/base/Types.h"

constexpr UINT ID_EDIT_COPY = 57634;
constexpr UINT ID_EDIT_SELECT_ALL = 57642;
constexpr UINT ID_EDIT_DELETE = 32823;
constexpr UINT ID_PROPERTIES = 32875;
constexpr UINT ID_INSERT_INTO_RULE = 32877;
constexpr UINT ID_UPDATE_CHECKSUM = 32880;
constexpr UINT ID_FILEACT_PROGRAM_FILE = 32873;
constexpr UINT ID_FILEACT_PROCESS = 32871;
constexpr UINT ID_PROCESS_TERMINATE = 32807;
constexpr UINT ID_PROCESS_SUSPEND = 32809;
constexpr UINT ID_PROCESS_RESUME = 32808;
constexpr UINT ID_RESUME_ALL = 32799;
constexpr UINT ID_REFRESH_LIST = 32787;

// View ids of the process panes (the host tree's node kinds).
constexpr int VIEW_PROCESSES = 1;
constexpr int VIEW_CURRENT = 2;
constexpr int VIEW_SUSPENDED = 3;
constexpr int VIEW_RECORDED = 4;
constexpr int VIEW_LOG = 5;

// Names the current pane gives the idle and system processes.
constexpr UINT IDS_SYSTEM_IDLE_PROCESS = 61453;
constexpr UINT IDS_SYSTEM_PROCESS = 61454;

// The private clipboard format of process and program-file records.
constexpr const char* CF_PROCIMAGE_NAME = "CF_QUILLORVANE_PROCIMAGE";

// The bottom pane's filters of file activity.
constexpr LONG FILE_FILTER_PROGRAM_FILE = 2;
constexpr LONG FILE_FILTER_PROCESS = 3;
