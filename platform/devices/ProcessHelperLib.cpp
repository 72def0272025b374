/*
 * Looks up the image path or command line of a process, converts it from UTF-8 to UTF-16 and
 * copies it into the caller's buffer, cut to fit. Both lookups first settle the process with the
 * live device and give a retry or busy code when that fails. Failed queries are also reported to a
 * trace callback, held in an atomic so that it can be replaced while lookups run.
 */
#include "platform/devices/ProcessHelperLib.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/LiveProcDetBackend.h"
#include "platform/process/ProcessDetails.h"

#include <atomic>
#include <cstring>
#include <string>

namespace
{
std::atomic<PROCDET_TRACE_CALLBACK> g_trace{nullptr};

// Loads the callback once per use, so the pointer tested is the pointer called even if
// SetTraceCallback runs in between.
#define HELPER_TRACE(...)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (auto fn = g_trace.load())                                                              \
            fn("ProcessHelperLib.cpp", __LINE__, __VA_ARGS__);                                     \
    } while (0)

// Copies as much of the text as fits with its NUL; true when all of it did.
bool CopyCut(const std::u16string& text, WCHAR* buffer, DWORD bufferBytes)
{
    // Only whole units count: 9 bytes give room for 4, so 3 characters and the NUL are written,
    // and a 5-character text is reported as cut.
    const size_t room = bufferBytes / sizeof(WCHAR);
    // Also covers the null buffer that GetProcessCommandLine accepts with size 0: nothing may be
    // written then.
    if (room == 0)
        return text.empty();
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n == text.size();
}
} // namespace

WCHAR* GetProcessImagePath(const CProcessHandle& process, WCHAR* buffer, DWORD bufferBytes,
                           DWORD* status)
{
    DWORD dummy = 0;
    DWORD& st = status ? *status : dummy;
    if (!buffer || bufferBytes < sizeof(WCHAR) || !process.IsValid())
    {
        st = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    // A process that the live device holds at its exec is first brought past it; until that
    // exec completed, /proc names the program before it.
    if (!SettleLiveProcess(process))
    {
        st = STATUS_RETRY;
        HELPER_TRACE("GetProcessImagePath: pid=%lu, its exec has not completed",
                     static_cast<unsigned long>(process.Pid()));
        return nullptr;
    }
    std::string path;
    if (!QueryFullProcessImageName(process, path))
    {
        // Read before the trace call, which could change the last error.
        const DWORD err = GetLastError();
        st = err == ERROR_ACCESS_DENIED    ? STATUS_ACCESS_DENIED
             : err == ERROR_PATH_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND
                                           : STATUS_PROCESS_IS_TERMINATING;
        HELPER_TRACE("GetProcessImagePath: pid=%lu, error=%lu",
                     static_cast<unsigned long>(process.Pid()), static_cast<unsigned long>(err));
        return nullptr;
    }
    st = CopyCut(Utf8ToUtf16(path), buffer, bufferBytes) ? 0 : ERROR_BUFFER_OVERFLOW;
    return buffer;
}

DWORD GetProcessCommandLine(const CProcessHandle& process, WCHAR* buffer, DWORD* size)
{
    if (!size || (!buffer && *size > 0))
        return ERROR_INVALID_PARAMETER;
    if (!SettleLiveProcess(process))
        return ERROR_BUSY;
    std::string line;
    if (!QueryProcessCommandLine(process, line))
    {
        const DWORD err = GetLastError();
        HELPER_TRACE("GetProcessCommandLine: pid=%lu, error=%lu",
                     static_cast<unsigned long>(process.Pid()), static_cast<unsigned long>(err));
        return err;
    }
    const std::u16string wide = Utf8ToUtf16(line);
    // The caller's size is saved before it is overwritten with the size needed, NUL included: 12
    // bytes for 5 characters. It is set even when the copy is cut, so a caller may ask with size 0
    // first.
    const DWORD given = *size;
    *size = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    return CopyCut(wide, buffer, given) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

void SetTraceCallback(PROCDET_TRACE_CALLBACK callback)
{
    g_trace.store(callback);
}
