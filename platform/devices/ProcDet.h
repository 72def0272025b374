// The process-creation device "\\.\MVObSrvr1": its names, control codes and record
// layout, and the backend interface behind it. Backends: scripted (a test or the qvprocdet
// tool pushes the notices) and, later, the live one on the kernel's own process events.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* PROCDET_DRIVER_NAME = "MVObSrvr1";
constexpr const char* PROCDET_DEVICE_PATH = "\\\\.\\MVObSrvr1";
constexpr const char* PROCDET_EVENT_NAME = "mvobsrvrProcessEvent";

constexpr DWORD IOCTL_PROCDET_SETUP = 0x84000020;
constexpr DWORD IOCTL_PROCDET_START = 0x8400000C;
constexpr DWORD IOCTL_PROCDET_STOP = 0x8400001C;
constexpr DWORD IOCTL_PROCDET_READ = 0x84000013; // METHOD_NEITHER
// The setup block is 24 bytes (zeros: nothing to configure).
constexpr DWORD PROCDET_SETUP_SIZE = 24;
// The reader's buffer, and so the largest record the device delivers.
constexpr DWORD PROCDET_READ_BUFFER_SIZE = 65528;

// Kinds of notices (bytes 4 to 7 of a record; the reader does not need them).
constexpr DWORD PROCDET_NOTICE_UNSPECIFIED = 0;
constexpr DWORD PROCDET_NOTICE_CREATED = 1;
constexpr DWORD PROCDET_NOTICE_IMAGE_LOADED = 2;
constexpr DWORD PROCDET_NOTICE_ENDED = 3;
// An image-load notice of an exec that the device let go at once (its verdict cache allowed
// the file): the process runs already and holds nothing.
constexpr DWORD PROCDET_NOTICE_IMAGE_ANSWERED = 4;

// PROCDET_RECORD: 20 bytes of header, then the process record text in UTF-16 with its
// NUL; the next record follows right after the NUL.
#pragma pack(push, 1)
struct PROCDET_RECORD_HEADER
{
    DWORD sequence;   // 0: the sequence number
    DWORD kind;       // 4: PROCDET_NOTICE_*
    FILETIME queued;  // 8: when the device queued the notice (UTC)
    DWORD textLength; // 16: characters of the text, without the NUL
};
#pragma pack(pop)
static_assert(sizeof(PROCDET_RECORD_HEADER) == 20);
static_assert(offsetof(PROCDET_RECORD_HEADER, queued) == 8);
constexpr DWORD PROCDET_RECORD_TEXT_OFFSET = 20;

// The size of a record holding a text of n characters.
constexpr DWORD ProcDetRecordSize(size_t n)
{
    return PROCDET_RECORD_TEXT_OFFSET + 2 * static_cast<DWORD>(n + 1);
}

// One notice as a backend delivers it.
struct CProcDetNotice
{
    std::u16string text; // the process record text
    DWORD kind = PROCDET_NOTICE_UNSPECIFIED;
    // 0: the next number of the device; otherwise this number (later notices count on
    // from it), which lets a test build gaps.
    DWORD sequence = 0;
};

// Appends one record to a read buffer image (little-endian, as the layout is).
void AppendProcDetRecord(std::vector<BYTE>& buffer, DWORD sequence, DWORD kind,
                         const FILETIME& queued, std::u16string_view text);

// Where a backend hands its notices.
class IProcDetSink
{
  public:
    virtual ~IProcDetSink() = default;
    // Queues a notice; ERROR_SUCCESS, ERROR_INVALID_STATE while the device is not started,
    // ERROR_INVALID_PARAMETER for a text whose record cannot fit a read buffer.
    virtual DWORD Deliver(const CProcDetNotice& notice) = 0;
    // Queues notices so that one read returns them together (a creation notice with its
    // image-load notice); all or none. The same codes as Deliver.
    virtual DWORD DeliverTogether(const std::vector<CProcDetNotice>& notices)
    {
        for (const auto& n : notices)
            if (const DWORD rc = Deliver(n); rc != 0)
                return rc;
        return 0;
    }
};

// What produces the notices of the device.
class IProcDetBackend
{
  public:
    virtual ~IProcDetBackend() = default;
    // The device opens: claim what the backend needs; notices go to the sink from now on
    // until Close. An error code fails the open of the device.
    virtual DWORD Open(IProcDetSink& sink) = 0;
    // IOCTL_PROCDET_SETUP with its block, IOCTL_PROCDET_START and IOCTL_PROCDET_STOP.
    virtual DWORD Setup(const BYTE* block, DWORD size) = 0;
    virtual DWORD Start() = 0;
    virtual DWORD Stop() = 0;
    // The device closes: release everything; no notice is delivered afterwards.
    virtual void Close() = 0;
};
