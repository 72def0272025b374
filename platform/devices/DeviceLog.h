// What the kernel-driver stand-ins have to say (a queue overflow, a facility that is
// missing), as a driver writes to the system's log. The program that opens a device may
// take the lines into its own log; until it does, they go to standard error.
#pragma once

enum class EDeviceLogLevel
{
    Error = 1,
    Warning = 2,
    Info = 3,
};

using DEVICE_LOG_CALLBACK = void (*)(EDeviceLogLevel level, const char* text);

// Where the lines go from now on (nullptr: standard error).
void SetDeviceLogCallback(DEVICE_LOG_CALLBACK callback);
// One line, printf-formatted.
void DeviceLog(EDeviceLogLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
