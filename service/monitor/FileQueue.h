// The client of the file-activity device "\\.\MVFileSv2": it attaches the fixed, remote and
// RAM-disk volumes, and its "File Queue" thread reads the device's records while the
// device's event is set and queues each read or write as a file-activity line for the
// "FileMonitor" thread:
//   "<sequence>\t<low>:<high>\t\t<pid>\t<major name>\t<file>\tOffset: <n> Length: <n>"
// with the request's time in local time and an empty image name.
#pragma once

#include "common/threads/MVThread.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/FileDet.h"
#include "platform/sync/Event.h"
#include "platform/sync/Waitable.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CFileQueue
{
  public:
    // Opens the device, tells it the client pid and attaches the volumes, then opens the
    // device's event. consumerEvent (manual-reset) is set while lines wait; stopEvent ends
    // the reader thread; ownPid is the pid given to the device, whose records are dropped.
    CFileQueue(CEvent& consumerEvent, const CEvent& stopEvent, DWORD ownPid);
    virtual ~CFileQueue();
    CFileQueue(const CFileQueue&) = delete;
    CFileQueue& operator=(const CFileQueue&) = delete;

    // Whether the device and its event opened; when not, GetOpenError says why.
    BOOL IsDeviceOpen() const { return m_device.IsOpen(); }
    BOOL IsEventOpen() const { return m_driverEvent.IsOpen(); }
    DWORD GetOpenError() const { return m_openError; }

    // Attach: the client pid, then every drive whose type is above DRIVE_REMOVABLE and not
    // DRIVE_CDROM. Detach: every attached volume, then the device is closed.
    BOOL AttachVolumes(BOOL attach);
    BOOL AttachVolume(BOOL attach, const char* name);
    BOOL SetClientPid();
    const std::vector<std::string>& GetAttachedVolumes() const { return m_volumes; }

    // Starts "File Queue"; FALSE when it runs already or cannot be made.
    BOOL StartThread();
    BOOL Push(const std::string& line);
    BOOL Pop(std::string& line);
    // Up to `most` of the oldest lines into `lines` (emptied first); FALSE when none waited.
    BOOL Pop(std::vector<std::string>& lines, size_t most);
    size_t GetSize();
    // Ends the thread (cooperatively); the caller has set the stop event.
    void Shutdown();

    // One read of the device: every line its records give, pushed in order. FALSE when the
    // device is closed or the read failed.
    BOOL ReadRecords();
    // The walk over one read's bytes (exactly `bytes` of them): the lines in order. A
    // record shorter than its header, or whose name and terminator do not lie inside it
    // and the bytes, is logged and ends the walk; a length of 0 ends it quietly.
    std::deque<std::string> WalkRecords(const BYTE* buffer, DWORD bytes);
    // The file-activity line of a read or write record.
    static std::string FormatRecord(const FILEDET_LOG_RECORD& record, std::u16string_view name);

    // Since the queue of the device was last empty: records walked, lines made, and
    // whether the device lost records.
    int GetRecordCount() const { return m_records; }
    int GetReadWriteCount() const { return m_readWrites; }
    BOOL GetRecordLoss() const { return m_recordLoss; }

  private:
    static UINT ThreadProc(void* param);
    UINT Run();
    // Queues the lines (moved out) and sets the consumer's event.
    void Append(std::deque<std::string>& lines);

    CEvent& m_consumerEvent;
    const CEvent& m_stopEvent;
    const DWORD m_ownPid;
    CDeviceHandle m_device;
    CWaitable m_driverEvent;
    DWORD m_openError = 0;
    std::vector<std::string> m_volumes;

    std::mutex m_cs;
    std::deque<std::string> m_queue;
    size_t m_reportedSize = 0;

    int m_records = 0;
    int m_readWrites = 0;
    BOOL m_recordLoss = FALSE;
    DWORD m_lastSequence = 0;
    CMVThread* m_thread = nullptr;
};
