#include "platform/devices/DeviceIo.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/FileDetBackends.h"
#include "platform/devices/FileDetDevice.h"
#include "platform/devices/ProcDetBackends.h"
#include "platform/devices/ProcDetDevice.h"

#include <climits>
#include <functional>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
void FutexWait(std::atomic<int>& word, int value)
{
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
            0);
}

void FutexWakeAll(std::atomic<int>& word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
            0);
}
} // namespace

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void CIoRequest::Complete(DWORD error, DWORD bytes)
{
    int expected = PENDING;
    if (!m_state.compare_exchange_strong(expected, COMPLETING))
        return;
    m_error = error;
    m_bytes = bytes;
    // The event first: once the result can be seen, the caller may end the event.
    if (m_event)
        m_event->Set();
    m_state.store(COMPLETE);
    if (m_sleepers.load() > 0)
        FutexWakeAll(m_state);
}

bool CIoRequest::Result(bool wait, DWORD* error, DWORD* bytes)
{
    int state = m_state.load();
    // A request whose completion has begun is as good as complete: its event may already be
    // set, and whoever saw that must find the result (an auto-reset event comes only once).
    if (state == PENDING && !wait)
        return false;
    while (state != COMPLETE)
    {
        // Counted before the last look: a completion after it sees the sleeper and wakes it,
        // one before it is seen here (and the futex refuses to sleep on a changed word).
        m_sleepers.fetch_add(1);
        state = m_state.load();
        if (state != COMPLETE)
            FutexWait(m_state, state);
        m_sleepers.fetch_sub(1);
        state = m_state.load();
    }
    if (error)
        *error = m_error;
    if (bytes)
        *bytes = m_bytes;
    return true;
}

namespace
{
struct CDeviceKind
{
    // Makes and opens the device (an error code when it cannot be opened).
    std::function<DWORD(std::shared_ptr<IDevice>&)> open;
    std::function<DWORD()> available;
};

// Makes a device of the class over the backend `create` gives, and opens it.
template <class Device, class Backend>
DWORD MakeDevice(DWORD (*create)(std::unique_ptr<Backend>&), std::shared_ptr<IDevice>& out)
{
    std::unique_ptr<Backend> backend;
    if (const DWORD rc = create(backend); rc != ERROR_SUCCESS)
        return rc;
    auto device = std::make_shared<Device>(std::move(backend));
    if (const DWORD rc = device->Open(); rc != ERROR_SUCCESS)
        return rc;
    out = device;
    return ERROR_SUCCESS;
}

// The devices this layer has, by driver name (compared without regard to case).
const std::map<std::string, CDeviceKind>& DeviceKinds()
{
    static const std::map<std::string, CDeviceKind> kinds = {
        {CaseFold(PROCDET_DRIVER_NAME),
         {[](std::shared_ptr<IDevice>& out)
          { return MakeDevice<CProcDetDevice>(&CreateProcDetBackend, out); },
          [] { return ProcDetBackendAvailable(); }}},
        {CaseFold(FILEDET_DRIVER_NAME),
         {[](std::shared_ptr<IDevice>& out)
          { return MakeDevice<CFileDetDevice>(&CreateFileDetBackend, out); },
          [] { return FileDetBackendAvailable(); }}},
    };
    return kinds;
}

// The open devices of this program.
struct COpenDevices
{
    std::mutex cs;
    std::map<std::string, std::weak_ptr<IDevice>> devices;
};
COpenDevices& OpenDevices()
{
    static COpenDevices d;
    return d;
}

// "\\.\Name" -> "name"; empty for anything else.
std::string DeviceKey(std::string_view path)
{
    constexpr std::string_view prefix = "\\\\.\\";
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix)
        return {};
    const std::string_view name = path.substr(prefix.size());
    if (name.find_first_of("\\/") != std::string_view::npos)
        return {};
    return CaseFold(name);
}
} // namespace

CDeviceHandle& CDeviceHandle::operator=(CDeviceHandle&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_device = std::move(other.m_device);
        m_overlapped = other.m_overlapped;
    }
    return *this;
}

void CDeviceHandle::Close()
{
    if (!m_device)
        return;
    // The last handle cancels what still waits; the device itself then ends.
    if (m_device.use_count() == 1)
        m_device->CancelRequests();
    m_device.reset();
}

CDeviceHandle OpenDevice(std::string_view path, DWORD access, DWORD shareMode, DWORD flags)
{
    (void)access;
    (void)shareMode;
    const std::string key = DeviceKey(path);
    const auto& kinds = DeviceKinds();
    const auto kind = kinds.find(key);
    if (key.empty() || kind == kinds.end())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    auto& open = OpenDevices();
    std::lock_guard lock(open.cs);
    std::shared_ptr<IDevice> device = open.devices[key].lock();
    if (!device)
    {
        if (const DWORD rc = kind->second.open(device); rc != ERROR_SUCCESS)
        {
            SetLastError(rc);
            return {};
        }
        open.devices[key] = device;
    }
    return CDeviceHandle(std::move(device), (flags & FILE_FLAG_OVERLAPPED) != 0);
}

BOOL DeviceIoControl(CDeviceHandle& device, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* overlapped)
{
    if (!device.IsOpen())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<CIoRequest> request;
    if (overlapped && device.IsOverlapped())
    {
        request = std::make_shared<CIoRequest>(out, outSize, overlapped->hEvent);
        overlapped->request = request;
        if (overlapped->hEvent)
            overlapped->hEvent->Reset();
    }
    DWORD bytes = 0;
    const DWORD rc = device.Device()->Control(code, in, inSize, out, outSize, &bytes, request);
    if (request && rc != ERROR_IO_PENDING)
        request->Complete(rc, bytes);
    if (returned)
        *returned = bytes;
    if (rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

BOOL GetOverlappedResult(CDeviceHandle& device, OVERLAPPED* overlapped, DWORD* transferred,
                         BOOL wait)
{
    if (!device.IsOpen() && (!overlapped || !overlapped->request))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!overlapped || !overlapped->request)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD rc = 0, bytes = 0;
    if (!overlapped->request->Result(wait != FALSE, &rc, &bytes))
    {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred)
        *transferred = bytes;
    if (rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(CDeviceHandle& device)
{
    if (!device.IsOpen())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    device.Device()->CancelRequests();
    return TRUE;
}

BOOL IsDeviceBackendAvailable(std::string_view driverName)
{
    const auto& kinds = DeviceKinds();
    const auto kind = kinds.find(CaseFold(driverName));
    if (kind == kinds.end())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (const DWORD rc = kind->second.available(); rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}
