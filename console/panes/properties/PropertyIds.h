// Templates, controls, icons and strings of the property pages.
#pragma once

#include "platform/base/Types.h"

constexpr UINT IDD_PAGE_FILE_INFO = 14024;
constexpr UINT IDD_PAGE_IMAGE_RULES = 145;
constexpr UINT IDD_PAGE_PROCESS = 14025;

// File page.
constexpr int IDC_FILE_PICTURE = 1047;
constexpr int IDC_FILE_LOCATION_LABEL = 1907;
constexpr int IDC_FILE_LOCATION = 1084;
constexpr int IDC_FILE_INFO_LABEL = 1908;
constexpr int IDC_FILE_INFO = 1147;
constexpr int IDC_FILE_CHECKSUM_LABEL = 1149;
constexpr int IDC_FILE_CHECKSUM = 1083;
constexpr int IDC_PAGE_NOTE = 1145;

// Rules page.
constexpr int IDC_RULES_CMDLINE_GROUP = 1909;
constexpr int IDC_RULES_ANY_CMDLINE = 1059;
constexpr int IDC_RULES_LISTED_CMDLINES = 1060;
constexpr int IDC_RULES_CMDLINES = 1043;
constexpr int IDC_RULES_ADD = 1019;
constexpr int IDC_RULES_REMOVE = 1020;
constexpr int IDC_RULES_ALLOW_EMPTY = 1119;
constexpr int IDC_RULES_CHECKSUM_GROUP = 1086;
constexpr int IDC_RULES_CHECKSUM = 1084;
constexpr int IDC_RULES_ALLOW_INVALID = 1118;
constexpr int IDC_RULES_LIST_LABEL = 1910;
constexpr int IDC_RULES_LIST = 1040;

// Process page.
constexpr int IDC_PROCESS_ICON = 1048;
constexpr int IDC_PROCESS_INFO_LABEL = 1911;
constexpr int IDC_PROCESS_INFO = 1128;
constexpr int IDC_PROCESS_VERDICT_LABEL = 1129;
constexpr int IDC_PROCESS_VERDICT = 1143;
constexpr int IDC_PROCESS_STATUS_LABEL = 1130;
constexpr int IDC_PROCESS_STATUS = 1144;

// Icons of the process page: the template's own (allowed), held, ended or other, and
// running with the shield off.
constexpr UINT IDI_PROCESS_BLOCKED = 183;
constexpr UINT IDI_PROCESS_ALLOWED = 184;
constexpr UINT IDI_PROCESS_ENDED = 185;
constexpr UINT IDI_PROCESS_SHIELD_OFF = 186;
// The file page's picture.
constexpr UINT IDI_FILE_PICTURE = 187;

// "Checksum".
constexpr UINT IDS_CHECKSUM = 61456;
