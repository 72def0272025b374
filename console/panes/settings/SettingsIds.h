// Template and control ids of the settings panes.
#pragma once

#include "platform/base/Types.h"

constexpr UINT IDD_FRM_NOTIFY = 138;
constexpr UINT IDD_FRM_SCRIPT_PATTERNS = 14027;
constexpr UINT IDD_FRM_USERS = 14003;

// Buttons the three forms share.
constexpr int IDC_SETTINGS_ADD = 1017;
constexpr int IDC_SETTINGS_EDIT = 1091;
constexpr int IDC_SETTINGS_REMOVE = 1018;

// E-mail notification.
constexpr int IDC_NOTIFY_SEND = 1024;
constexpr int IDC_NOTIFY_RECIPIENTS = 1073;
constexpr int IDC_NOTIFY_FROM = 1070;
constexpr int IDC_NOTIFY_SERVER = 1069;
constexpr int IDC_NOTIFY_SUBJECT = 1071;
constexpr int IDC_NOTIFY_GROUP = 1910;
constexpr int IDC_NOTIFY_TEXT = 1911;
constexpr int IDC_NOTIFY_TO_LABEL = 1912;
constexpr int IDC_NOTIFY_SUBJECT_LABEL = 1913;
constexpr int IDC_NOTIFY_FROM_LABEL = 1914;
constexpr int IDC_NOTIFY_SERVER_LABEL = 1915;

// Script filter.
constexpr int IDC_SCRIPT_ENABLE = 1119;
constexpr int IDC_SCRIPT_TEXT = 1074;
constexpr int IDC_SCRIPT_LIST = 1138;
constexpr int IDC_SCRIPT_GROUP = 1916;

// Users and passwords.
constexpr int IDC_USERS_LIST = 1088;
constexpr int IDC_USERS_ANONYMOUS = 1087;
constexpr int IDC_USERS_GROUP = 1917;
constexpr int IDC_USERS_NOTE = 1918;

// The e-mail flag of "Send notifications via e-mail".
constexpr DWORD EMAIL_NOTIFY_SEND = 2;
