// What the tests of file activity share: a subscriber that records the file events it is
// given, records to push to the scripted file-activity device, and a second program that
// holds that device so that it cannot be opened here. Header only.
#pragma once

#include "ChildProcess.h"

#include "common/model/FileEvent.h"
#include "platform/base/Clock.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/FileDet.h"
#include "platform/devices/ScriptedFileDetBackend.h"
#include "service/monitor/MonitorSinks.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Records every file-event text; AppendFileEvent answers `alive`.
class CFakeFileSubscriber : public IFileEventSubscriber
{
  public:
    BOOL AppendFileEvent(const std::string& text) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            hook = m_hook;
        }
        if (hook)
            hook();
        std::lock_guard<std::mutex> lock(m_cs);
        m_texts.push_back(text);
        m_changed.notify_all();
        return m_alive;
    }

    // The events received, parsed.
    std::vector<CFileEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        std::vector<CFileEvent> out;
        for (const auto& t : m_texts)
        {
            CFileEvent e;
            e.FromString(t);
            out.push_back(e);
        }
        return out;
    }
    // Waits until an event of the file (and request, when given) has come.
    bool WaitFor(const std::string& file, const std::string& request = {}, int ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&]
                                  {
                                      for (const auto& t : m_texts)
                                      {
                                          CFileEvent e;
                                          if (e.FromString(t) && e.m_file == file &&
                                              (request.empty() || e.m_request == request))
                                              return true;
                                      }
                                      return false;
                                  });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_texts.size();
    }
    void SetAlive(bool alive)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_alive = alive;
    }
    // Runs before each append (outside the subscriber's own lock).
    void SetHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_hook = std::move(hook);
    }

  private:
    std::mutex m_cs;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    bool m_alive = true;
    std::function<void()> m_hook;
};

// A record of a read (or write) of the process, made now unless a time is given.
inline CFileDetPush FileRecord(DWORD pid, const std::string& name, BYTE major = FILEDET_IRP_MJ_READ,
                               FILETIME time = {})
{
    CFileDetPush r;
    r.pid = pid;
    r.name = name;
    r.majorFunction = major;
    r.time = time;
    return r;
}

// A UTC time `ms` milliseconds from a given one (negative: before).
inline FILETIME ShiftedTime(const FILETIME& t, long long ms)
{
    return U64ToFileTime(FileTimeToU64(t) + static_cast<ULONGLONG>(ms * 10000));
}

// Another program that has the file-activity device of this machine root open until the
// holder ends: this program then cannot open it.
class CFileDeviceHolder
{
  public:
    CFileDeviceHolder()
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        m_pid = ForkChild(
            [&]
            {
                close(ready[0]);
                close(hold[1]);
                CDeviceHandle device = OpenDevice(FILEDET_DEVICE_PATH, GENERIC_READ, 0, 0);
                const char c = device.IsOpen() ? '1' : '0';
                if (write(ready[1], &c, 1) != 1)
                    return 1;
                char x;
                (void)!read(hold[0], &x, 1);
                return 0;
            });
        close(ready[1]);
        close(hold[0]);
        char c = 0;
        m_open = read(ready[0], &c, 1) == 1 && c == '1';
        close(ready[0]);
        m_release = hold[1];
    }
    ~CFileDeviceHolder()
    {
        if (m_release >= 0)
            close(m_release);
        if (m_pid > 0)
            WaitChild(m_pid);
    }
    bool IsHolding() const { return m_open; }

  private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_open = false;
};
