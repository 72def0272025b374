/*
 * Receives process events from a device as packed binary records and hands them on as UTF-8 texts,
 * each with its kind. Construction opens and starts the device; StartRead leaves one overlapped
 * read waiting, and TakeRecords collects a finished one, has WalkRecords split the buffer and
 * starts the next read. TakeRecords gives nothing until StartRead has been called once. m_reading
 * tells whether a request is using m_buffer, so the buffer is resized only while it is false. On
 * destruction the read is cancelled before the device is stopped and closed.
 */
#include "service/monitor/ProcessQueue.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/devices/ProcDet.h"
#include "service/logwindow/LogDlg.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Texts longer than this are cut (the record text buffers of the service hold 1024).
constexpr size_t MAX_TEXT_CHARS = 1023;
} // namespace

CProcessQueue::CProcessQueue(WarningFunction warning) : m_warning(std::move(warning))
{
    m_device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
    if (!m_device.IsOpen())
    {
        m_openError = GetLastError();
        LogCritical(nullptr, 0, "CreateFile failed!! error=%lu",
                    static_cast<unsigned long>(m_openError));
    }
    else
        ControlDevice(TRUE);
    m_driverEvent = OpenDeviceEvent(PROCDET_EVENT_NAME);
    // The first failure is kept: an event error is recorded only if the device itself opened, and
    // the fallback code keeps m_openError from staying 0 after a failure.
    if (!m_driverEvent.IsOpen() && m_openError == 0)
    {
        m_openError = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
        LogCritical(nullptr, 0, "OpenEvent failed!! error=%lu, name=%s",
                    static_cast<unsigned long>(m_openError), PROCDET_EVENT_NAME);
    }
}

CProcessQueue::~CProcessQueue()
{
    Shutdown();
    ControlDevice(FALSE);
    m_driverEvent.Close();
}

void CProcessQueue::ControlDevice(BOOL start)
{
    if (!m_device.IsOpen())
        return;
    DWORD n = 0;
    if (start)
    {
        const BYTE setup[PROCDET_SETUP_SIZE] = {};
        DeviceIoControl(m_device, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0, &n,
                        nullptr);
        DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr);
    }
    else
    {
        DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr);
        m_device.Close();
    }
}

void CProcessQueue::Warn(const std::string& text)
{
    if (m_warning)
        m_warning(text);
    else
        LogWarning(nullptr, 0, "%s", text.c_str());
}

BOOL CProcessQueue::StartRead()
{
    if (m_reading)
        return TRUE;
    if (!m_device.IsOpen())
        return FALSE;
    // Never cleared: the walk reads only the bytes the device returned.
    m_buffer.resize(PROCDET_READ_BUFFER_SIZE);
    m_read = OVERLAPPED{};
    m_read.hEvent = &m_readDone;
    DWORD bytes = 0;
    // ERROR_IO_PENDING is the normal result of an overlapped request; other errors mean that no
    // read is waiting.
    if (!DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, m_buffer.data(),
                         PROCDET_READ_BUFFER_SIZE, &bytes, &m_read) &&
        GetLastError() != ERROR_IO_PENDING)
    {
        m_read = OVERLAPPED{};
        return FALSE;
    }
    // Done at once or later: the request sets m_readDone either way.
    m_reading = true;
    return TRUE;
}

BOOL CProcessQueue::TakeRecords(std::vector<CRecord>& out)
{
    if (!m_reading)
        return FALSE;
    DWORD bytes = 0;
    // Asks without waiting (FALSE). An unfinished read stays in place and out is left unchanged.
    const BOOL ok = GetOverlappedResult(m_device, &m_read, &bytes, FALSE);
    if (!ok && GetLastError() == ERROR_IO_INCOMPLETE)
        return FALSE;
    m_reading = false;
    m_read.request.reset();
    if (ok)
    {
        bytes = std::min<DWORD>(bytes, PROCDET_READ_BUFFER_SIZE);
        std::vector<DWORD> kinds;
        // The texts are copied out of m_buffer before StartRead below hands it to the device
        // again. texts[i] and kinds[i] belong together, because WalkRecords adds to both or to
        // neither.
        std::deque<std::string> texts = WalkRecords(m_buffer.data(), bytes, &kinds);
        for (size_t i = 0; i < texts.size(); ++i)
            out.push_back({std::move(texts[i]), kinds[i]});
        if (texts.size() > 1)
            LogDebug(nullptr, 0, "PM QUEUE: Multiple process events: %zu", texts.size());
    }
    // The next read waits at the device before these records are handled; starting it clears
    // the event, which must not stay set without one.
    if (!StartRead())
        m_readDone.Reset();
    return ok;
}

void CProcessQueue::Shutdown()
{
    if (!m_reading)
        return;
    // The waiting read ends now; its buffer is not written afterwards.
    CancelIo(m_device);
    DWORD bytes = 0;
    // TRUE waits until the cancelled request has really ended; leaving earlier could let m_buffer
    // be freed while the request still uses it.
    GetOverlappedResult(m_device, &m_read, &bytes, TRUE);
    m_read.request.reset();
    m_reading = false;
    m_readDone.Reset();
}

std::deque<std::string> CProcessQueue::WalkRecords(const BYTE* buffer, DWORD bytes,
                                                   std::vector<DWORD>* kinds)
{
    std::deque<std::string> texts;
    DWORD at = 0;
    DWORD previous = 0;
    bool first = true;
    // Records follow each other without padding: header, then UTF-16 text up to a zero unit. With
    // text offset T, a record at 0 with the text ab has its zero at T+4, and the next record
    // starts at T+6.
    while (at + PROCDET_RECORD_TEXT_OFFSET <= bytes)
    {
        DWORD sequence = 0;
        // Copied bytewise, as a record can start at an address not aligned for a DWORD.
        std::memcpy(&sequence, buffer + at, sizeof sequence);
        DWORD kind = 0;
        std::memcpy(&kind, buffer + at + offsetof(PROCDET_RECORD_HEADER, kind), sizeof kind);
        std::u16string text;
        DWORD p = at + PROCDET_RECORD_TEXT_OFFSET;
        bool terminated = false;
        for (; p + 1 < bytes; p += 2)
        {
            const char16_t c = static_cast<char16_t>(buffer[p] | (buffer[p + 1] << 8));
            if (c == 0)
            {
                terminated = true;
                break;
            }
            text += c;
        }
        if (!terminated)
        {
            // A cut-off record leaves no way to find the next one, so the walk ends and keeps the
            // texts found so far.
            Warn("ProcessQueue: Record without its end! offset=" + std::to_string(at) +
                 ", bytes=" + std::to_string(bytes));
            break;
        }
        // A gap means the device lost records; the ones that follow are still good.
        if (!first && sequence != previous + 1)
            Warn("ProcessQueue: Sequence gap! expected=" + std::to_string(previous + 1) +
                 ", found=" + std::to_string(sequence));
        first = false;
        previous = sequence;
        // Set before the empty test, so that its continue moves on instead of reading the same
        // record forever.
        at = p + 2;
        if (text.empty())
        {
            Warn("ProcessQueue: Empty record! sequence=" + std::to_string(sequence));
            continue;
        }
        std::string ansi = Utf16ToUtf8(text);
        if (ansi.size() > MAX_TEXT_CHARS)
        {
            // Cut at a character's start, never inside one.
            size_t cut = MAX_TEXT_CHARS;
            // Example: if a two-byte character takes bytes 1022 and 1023, byte 1023 is a
            // continuation byte, so cut goes back to 1022 and the whole character is dropped.
            while (cut > 0 && (static_cast<unsigned char>(ansi[cut]) & 0xC0) == 0x80)
                --cut;
            ansi.resize(cut);
        }
        texts.push_back(std::move(ansi));
        if (kinds)
            kinds->push_back(kind);
    }
    return texts;
}
