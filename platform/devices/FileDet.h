// The file-activity device "\\.\MVFileSv2": its names, control codes and record layout,
// and the backend interface behind it. Backends: scripted (a test pushes the records) and
// live (fanotify access and modify notices on the file systems of the attached volumes).
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* FILEDET_DRIVER_NAME = "MVFileSv2";
constexpr const char* FILEDET_DEVICE_PATH = "\\\\.\\MVFileSv2";
constexpr const char* FILEDET_EVENT_NAME = "MVFilesvFileEvent";

constexpr DWORD IOCTL_FILEDET_ATTACH = 0x84004;
constexpr DWORD IOCTL_FILEDET_DETACH = 0x84008;
constexpr DWORD IOCTL_FILEDET_GET_LOG = 0x8400C;
constexpr DWORD IOCTL_FILEDET_SET_CLIENT_PID = 0x8401C;

// The reader's buffer; the bytes of one read hold whole records.
constexpr DWORD FILEDET_LOG_BUFFER_SIZE = 4096;

// The type field: the low word is the kind of request, the high bits say what was lost.
constexpr DWORD FILEDET_TYPE_IRP = 1;
constexpr DWORD FILEDET_TYPE_FASTIO = 2;
constexpr DWORD FILEDET_TYPE_MASK = 0xFFFF;
constexpr DWORD FILEDET_FLAG_OUT_OF_MEMORY = 0x10000000;  // the device ran out of memory
constexpr DWORD FILEDET_FLAG_OVER_ALLOWANCE = 0x20000000; // over its allowance: records lost

// IRP major codes of the requests the device reports.
constexpr BYTE FILEDET_IRP_MJ_READ = 3;
constexpr BYTE FILEDET_IRP_MJ_WRITE = 4;

// FILEDET_LOG_RECORD: 88 bytes of header, then the file name in UTF-16 with its NUL; the
// record length (a multiple of 8) says where the next one starts. Little-endian.
#pragma pack(push, 1)
struct FILEDET_LOG_RECORD
{
    DWORD length;         // 0
    DWORD sequence;       // 4
    DWORD type;           // 8: FILEDET_TYPE_* | FILEDET_FLAG_*
    DWORD reserved1;      // 12
    FILETIME time;        // 16: when the request was made (UTC)
    BYTE reserved2[8];    // 24
    BYTE majorFunction;   // 32
    BYTE minorFunction;   // 33
    BYTE reserved3[22];   // 34
    DWORD pid;            // 56: the requester
    DWORD reserved4;      // 60
    DWORD transferLength; // 64
    DWORD reserved5;      // 68
    DWORD offset;         // 72: file offset (file-system controls: the control code)
    BYTE reserved6[12];   // 76
};
#pragma pack(pop)
static_assert(sizeof(FILEDET_LOG_RECORD) == 88);
static_assert(offsetof(FILEDET_LOG_RECORD, time) == 16);
static_assert(offsetof(FILEDET_LOG_RECORD, majorFunction) == 32);
static_assert(offsetof(FILEDET_LOG_RECORD, pid) == 56);
static_assert(offsetof(FILEDET_LOG_RECORD, transferLength) == 64);
static_assert(offsetof(FILEDET_LOG_RECORD, offset) == 72);
constexpr DWORD FILEDET_NAME_OFFSET = 88;

// The size of a record holding a name of n characters.
constexpr DWORD FileDetRecordSize(size_t n)
{
    return (FILEDET_NAME_OFFSET + 2 * static_cast<DWORD>(n + 1) + 7) & ~7u;
}
// The longest name a record of one read can hold; longer names are cut.
constexpr size_t FILEDET_MAX_NAME_CHARS = (FILEDET_LOG_BUFFER_SIZE - FILEDET_NAME_OFFSET) / 2 - 1;
static_assert(FileDetRecordSize(FILEDET_MAX_NAME_CHARS) <= FILEDET_LOG_BUFFER_SIZE);

// One request as a backend reports it, but its name.
struct CFileDetRequest
{
    DWORD type = FILEDET_TYPE_IRP; // with the loss flags the backend has to report
    BYTE majorFunction = FILEDET_IRP_MJ_READ;
    BYTE minorFunction = 0;
    DWORD pid = 0;
    FILETIME time{}; // zero: when the device queues it
    DWORD transferLength = 0;
    DWORD offset = 0;
    // 0: the next number of the device; otherwise this number (later records count on
    // from it), which lets a test build gaps.
    DWORD sequence = 0;
};

// The header of a record of the request with the sequence number and the length.
FILEDET_LOG_RECORD FileDetHeader(const CFileDetRequest& request, DWORD sequence, DWORD length);

struct CFileDetRecord : CFileDetRequest
{
    std::u16string name; // the file's Windows path
};

// Appends one record to a read buffer image; the name is taken as it is (the caller cuts).
void AppendFileDetRecord(std::vector<BYTE>& buffer, DWORD sequence, const CFileDetRecord& record);

// Where a backend hands its records.
class IFileDetSink
{
  public:
    virtual ~IFileDetSink() = default;
    // Queues records in order: ERROR_SUCCESS, or ERROR_NO_SYSTEM_RESOURCES for a record the
    // device had no room for (it is lost, and the next record carries the loss flag).
    virtual DWORD Deliver(const std::vector<CFileDetRecord>& records,
                          std::vector<DWORD>* results = nullptr) = 0;
    // Records the backend could not report: the next record queued carries the flag.
    virtual void ReportLoss(DWORD flag) = 0;
};

// What produces the records of the device.
class IFileDetBackend
{
  public:
    virtual ~IFileDetBackend() = default;
    // The device opens: claim what the backend needs; records go to the sink from now on
    // until Close. An error code fails the open of the device.
    virtual DWORD Open(IFileDetSink& sink) = 0;
    // IOCTL_FILEDET_SET_CLIENT_PID.
    virtual DWORD SetClientPid(DWORD pid) = 0;
    // IOCTL_FILEDET_ATTACH and IOCTL_FILEDET_DETACH of one drive ('A' to 'Z').
    virtual DWORD Attach(char letter) = 0;
    virtual DWORD Detach(char letter) = 0;
    // The device closes: release everything; no record is delivered afterwards.
    virtual void Close() = 0;
};
