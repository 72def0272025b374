// The driver helper library's functions that the service imports: the image path and
// the command line of a running process, and the registration of its trace output.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ProcessHandle.h"

// NTSTATUS values the image-path function reports.
constexpr DWORD STATUS_PROCESS_IS_TERMINATING = 0xC000010A;
constexpr DWORD STATUS_ACCESS_DENIED = 0xC0000022;
constexpr DWORD STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr DWORD STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
constexpr DWORD STATUS_RETRY = 0xC000022D;

// The trace function the library calls for its diagnostics: source file, line, printf
// format and its arguments.
using PROCDET_TRACE_CALLBACK = void (*)(const char* file, int line, const char* format, ...);

// Ordinal 3: the DOS path of the process's program file, UTF-16 with its NUL, into a
// buffer of bufferBytes bytes. Returns the start of the path in the buffer, with *status
// 0, or ERROR_BUFFER_OVERFLOW (111) when the path was cut to the buffer; NULL on failure
// with *status STATUS_PROCESS_IS_TERMINATING for a process that has ended,
// STATUS_ACCESS_DENIED, STATUS_INVALID_PARAMETER (no handle or buffer),
// STATUS_OBJECT_PATH_NOT_FOUND (a file on no drive) or STATUS_RETRY (an exec of it at the
// live device has not completed yet: ask again).
WCHAR* GetProcessImagePath(const CProcessHandle& process, WCHAR* buffer, DWORD bufferBytes,
                           DWORD* status);
// Ordinal 4: the command line of the process, UTF-16 with its NUL. *size is the buffer
// size in bytes on entry and the size the whole line needs on return. 0 on success;
// ERROR_MORE_DATA (234) when the line is longer than the buffer, which then holds its
// start (NUL-terminated); other Win32 error codes (ERROR_INVALID_PARAMETER for a process
// that has ended, ERROR_ACCESS_DENIED, ERROR_BUSY while an exec of it at the live device
// has not completed) otherwise.
DWORD GetProcessCommandLine(const CProcessHandle& process, WCHAR* buffer, DWORD* size);
// Ordinal 5: the library's trace output goes to this function from now on (nullptr: none).
void SetTraceCallback(PROCDET_TRACE_CALLBACK callback);
