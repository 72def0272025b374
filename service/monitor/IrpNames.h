// The names of the requests the file-activity device reports.
#pragma once

#include "platform/base/Types.h"

#include <string>

// The major function's name ("IRP_MJ_READ" for 3), or "Unknown Irp major code (%u)". When
// `second` is given it receives the minor function's name where the device can report one:
// for READ and WRITE the IRP_MN_ name of the minor code ("Unknown Irp minor code (%u)" for
// another), for DEVICE_CONTROL "User request" (minor 0) or "IRP_MN_SCSI_CLASS"; for other
// majors an empty text.
std::string GetIrpName(BYTE major, BYTE minor, DWORD controlCode, std::string* second = nullptr);
