// The library's log writers: one per source area, all writing the libraries' one day file
// and progress mailslot (the writer class is the registry library's).
#pragma once

#include "libs/brennuk/SDMLog.h"

enum class ESdmLogArea
{
    Frame,
    Component,
    Proxy,
    Netscape,
    Dhcp,
    AutoProxy,
    Util,
    Browser,
    Privileges,
    MessageDlg,
    Count,
};

// The area's writer, made at its first use and destroyed when the library is unloaded.
CSDMLog& SdmLog(ESdmLogArea area);
// Destroys every writer; release also frees what holds them (the library's unload).
void DestroySdmLogs(bool release = false);

#define SDM_LOG_ERROR(area, ...) SdmLog(area).LogError(__FILE__, __LINE__, __VA_ARGS__)
#define SDM_LOG_WARNING(area, ...) SdmLog(area).LogWarning(__FILE__, __LINE__, __VA_ARGS__)
#define SDM_LOG_USER(area, ...) SdmLog(area).LogUser(__FILE__, __LINE__, __VA_ARGS__)
