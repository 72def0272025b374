#include "service/monitor/ProcessQueue.h"

#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/devices/ProcDet.h"
#include "platform/sync/Wait.h"
#include "service/logwindow/LogDlg.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Texts longer than this are cut (the record text buffers of the service hold 1024).
constexpr size_t MAX_TEXT_CHARS = 1023;
} // namespace

CProcessQueue::CProcessQueue(CEvent& consumerEvent, const CEvent& stopEvent,
                             WarningFunction warning)
    : m_consumerEvent(consumerEvent), m_stopEvent(stopEvent), m_warning(std::move(warning))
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

BOOL CProcessQueue::StartThread(int /*priority*/)
{
    // Thread priorities are not ours to raise on Linux; the reader only copies records.
    if (m_thread)
        return FALSE;
    m_thread = BeginWorkerThread(&CProcessQueue::ThreadProc, this, "Process Queue");
    return m_thread != nullptr;
}

BOOL CProcessQueue::Push(const std::string& text, DWORD kind)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(text, kind);
    }
    m_consumerEvent.Set();
    return TRUE;
}

BOOL CProcessQueue::Pop(std::string& out)
{
    DWORD kind = 0;
    return Pop(out, kind);
}

BOOL CProcessQueue::Pop(std::string& out, DWORD& kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return FALSE;
    out = std::move(m_queue.front().first);
    kind = m_queue.front().second;
    m_queue.pop_front();
    return TRUE;
}

void CProcessQueue::Shutdown()
{
    if (!m_thread)
        return;
    if (m_thread->WaitForEnd(100) != WAIT_OBJECT_0)
    {
        // A read still waiting on the device is ended by cancelling it.
        CancelIo(m_device);
        if (!CMVThread::StopOrDetach(m_thread, 1000))
        {
            LogError(nullptr, 0, "ProcessQueue thread not responding => terminated!");
            return;
        }
    }
    delete m_thread;
    m_thread = nullptr;
}

UINT CProcessQueue::ThreadProc(void* param)
{
    try
    {
        return static_cast<CProcessQueue*>(param)->Run();
    }
    catch (...)
    {
        LogError(nullptr, 0,
                 "ERROR: Exception in process queue thread! code=%lu. Thread terminated.", 0ul);
        return 1;
    }
}

UINT CProcessQueue::Run()
{
    for (;;)
    {
        const DWORD rc = WaitForMultipleObjects({&m_stopEvent, &m_driverEvent}, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0)
        {
            LogDebug(nullptr, 0, "ProcessQueue: Stop event -> Exiting thread.");
            return 0;
        }
        if (rc != WAIT_OBJECT_0 + 1)
        {
            LogError(nullptr, 0,
                     "ProcessQueue: Unexpected result from multiple wait: %lu. Exiting process "
                     "queue thread.",
                     static_cast<unsigned long>(rc));
            return 1;
        }
        int count = 0;
        if (!ReadRecords(&count))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else if (count == 0)
            LogDebug(nullptr, 0, "ProcessQueue: No items!");
    }
}

BOOL CProcessQueue::ReadRecords(int* count)
{
    *count = 0;
    if (!m_device.IsOpen())
        return FALSE;
    CEvent done(TRUE, FALSE);
    if (!done.IsOpen())
    {
        LogError(nullptr, 0, "CreateEvent failed! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    // One buffer per thread: the reader is the only caller and the buffer is large.
    thread_local std::vector<BYTE> buffer;
    buffer.assign(PROCDET_READ_BUFFER_SIZE, 0);
    OVERLAPPED ov;
    ov.hEvent = &done;
    DWORD bytes = 0;
    if (!DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, buffer.data(),
                         PROCDET_READ_BUFFER_SIZE, &bytes, &ov))
    {
        if (GetLastError() != ERROR_IO_PENDING)
            return FALSE;
        if (!GetOverlappedResult(m_device, &ov, &bytes, TRUE))
            return FALSE;
    }
    bytes = std::min<DWORD>(bytes, PROCDET_READ_BUFFER_SIZE);
    std::vector<DWORD> kinds;
    std::deque<std::string> texts = WalkRecords(buffer.data(), bytes, &kinds);
    for (size_t i = 0; i < texts.size(); ++i)
        Push(texts[i], kinds[i]);
    *count = static_cast<int>(texts.size());
    if (*count > 1)
        LogDebug(nullptr, 0, "PM QUEUE: Multiple process events: %d", *count);
    return TRUE;
}

std::deque<std::string> CProcessQueue::WalkRecords(const BYTE* buffer, DWORD bytes,
                                                   std::vector<DWORD>* kinds)
{
    std::deque<std::string> texts;
    DWORD at = 0;
    DWORD previous = 0;
    bool first = true;
    while (at + PROCDET_RECORD_TEXT_OFFSET <= bytes)
    {
        DWORD sequence = 0;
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
