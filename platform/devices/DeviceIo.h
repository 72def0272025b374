// Kernel-driver devices as a program sees them: opening a device by its name
// ("\\.\<name>"), I/O control requests, overlapped completion. A device lives in the
// program that opens it: the first open makes it, the handles of the program share it,
// and it ends with the last handle.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// The method bits of an I/O control code (METHOD_NEITHER: the driver uses the caller's
// buffers directly).
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_NEITHER = 3;
constexpr DWORD IoControlMethod(DWORD code)
{
    return code & 3;
}

class CIoRequest;

// One request's completion (OVERLAPPED): hEvent, when given, is set when the request
// completes, also when it completes at once. The event and the output buffer must stay
// alive until the request has completed.
struct OVERLAPPED
{
    CEvent* hEvent = nullptr;
    std::shared_ptr<CIoRequest> request; // the layer's own
};

// A request that the device completes later.
class CIoRequest
{
  public:
    CIoRequest(void* out, DWORD outSize, CEvent* event)
        : m_out(out), m_outSize(outSize), m_event(event)
    {
    }
    void* Output() const { return m_out; }
    DWORD OutputSize() const { return m_outSize; }
    // Completes the request (once; later calls are ignored).
    void Complete(DWORD error, DWORD bytes);
    // Waits for completion when asked; true when complete, with its result.
    bool Result(bool wait, DWORD* error, DWORD* bytes);

  private:
    // The completing thread wakes a waiter through the kernel only when one sleeps.
    enum EState : int
    {
        PENDING,
        COMPLETING,
        COMPLETE,
    };
    void* m_out;
    DWORD m_outSize;
    CEvent* m_event;
    std::atomic<int> m_state{PENDING};
    std::atomic<int> m_sleepers{0};
    DWORD m_error = 0;
    DWORD m_bytes = 0;
};

// What a device implements.
class IDevice
{
  public:
    virtual ~IDevice() = default;
    // One I/O control request. A request that completes at once returns its code and
    // *returned; one that must wait (only when `pending` is given) is kept by the device,
    // which completes it later, and returns ERROR_IO_PENDING. Without `pending` the call
    // waits for completion.
    virtual DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned, const std::shared_ptr<CIoRequest>& pending) = 0;
    // Completes every waiting request with ERROR_OPERATION_ABORTED.
    virtual void CancelRequests() = 0;
};

// An open handle to a device. Movable; closing it cancels its program's waiting requests
// when it was the last handle.
class CDeviceHandle
{
  public:
    CDeviceHandle() = default;
    CDeviceHandle(std::shared_ptr<IDevice> device, bool overlapped)
        : m_device(std::move(device)), m_overlapped(overlapped)
    {
    }
    ~CDeviceHandle() { Close(); }
    CDeviceHandle(CDeviceHandle&&) noexcept = default;
    CDeviceHandle& operator=(CDeviceHandle&& other) noexcept;
    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    bool IsOpen() const { return m_device != nullptr; }
    bool IsOverlapped() const { return m_overlapped; }
    IDevice* Device() const { return m_device.get(); }
    // CloseHandle.
    void Close();

  private:
    std::shared_ptr<IDevice> m_device;
    bool m_overlapped = false;
};

// CreateFile(OPEN_EXISTING) on a device path "\\.\<name>": a handle, or a closed one with
// the last error: ERROR_FILE_NOT_FOUND for a device that does not exist here (or a path
// that names none), ERROR_SHARING_VIOLATION when another program holds the device, or
// what the device's backend reports.
CDeviceHandle OpenDevice(std::string_view path, DWORD access, DWORD shareMode, DWORD flags);
// DeviceIoControl: with `overlapped` on a handle opened FILE_FLAG_OVERLAPPED, a request
// that must wait gives FALSE with ERROR_IO_PENDING; GetOverlappedResult gives its result.
BOOL DeviceIoControl(CDeviceHandle& device, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* overlapped);
// GetOverlappedResult: the result of the request (waiting for it when `wait`; else
// ERROR_IO_INCOMPLETE while it waits). FALSE with the request's error code.
BOOL GetOverlappedResult(CDeviceHandle& device, OVERLAPPED* overlapped, DWORD* transferred,
                         BOOL wait);
// CancelIo: completes the program's waiting requests to the device with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(CDeviceHandle& device);

// Whether the kernel facility behind a driver's device is there (what starting the
// driver's service needs). FALSE with the last error: ERROR_FILE_NOT_FOUND for a driver
// whose device this layer does not have, or the backend's reason.
BOOL IsDeviceBackendAvailable(std::string_view driverName);
