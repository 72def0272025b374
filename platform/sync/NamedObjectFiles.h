// What the files of named objects (mutexes, events, semaphores) share: the file name that
// stands for an object name, and open-file-description locks (F_OFD_SETLK) on single bytes
// of the file, which the kernel drops when the description closes or its process ends.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

// The file name of an object name after prefix: the "Global\" and "Local\" namespaces are
// one here, and every character outside [A-Za-z0-9_.-] (and a leading '.') is written as
// %XX, so that any name is one file name. Empty for an empty name or one too long.
std::string NamedObjectFileName(std::string_view prefix, std::string_view name);

// Takes (type F_RDLCK or F_WRLCK) or gives back (F_UNLCK) the lock of one byte without
// waiting: false with errno EAGAIN or EACCES when another description holds a conflicting
// one. The lock calls of named objects never block: a lock wait of the kernel cannot be
// timed.
bool TryLockByte(int fd, off_t offset, short type);
// Takes the lock of one byte, looking again after growing pauses until limit: false with
// errno ETIMEDOUT when others held it that long (no wait on what another user can hold is
// without limit), or with the error of the lock call.
bool LockByteWithin(int fd, off_t offset, short type, std::chrono::milliseconds limit);
// Another description holds a lock on the byte that conflicts with a write lock.
bool ByteLockedByOthers(int fd, off_t offset);

// The objects of one kind that a process holds, by the file that stands for each: all
// handles of the process to one name share one, as they share one kernel object on Windows.
// A forked child starts with none: it opens descriptions of its own.
template <class T> class CProcessObjects
{
  public:
    // Held while a look-up and the open that follows it go together.
    std::mutex& Lock() { return m_lock; }
    // Under Lock(): the object of the file while a handle of this process holds it.
    std::shared_ptr<T> Find(const std::string& path)
    {
        ForThisProcess();
        const auto it = m_byPath.find(path);
        if (it == m_byPath.end())
            return nullptr;
        std::shared_ptr<T> held = it->second.lock();
        if (!held)
            m_byPath.erase(it);
        return held;
    }
    // Under Lock(): the object that the process's next handles to the file share.
    void Keep(const std::string& path, const std::shared_ptr<T>& object)
    {
        ForThisProcess();
        m_byPath[path] = object;
    }

  private:
    void ForThisProcess()
    {
        if (m_pid != ::getpid())
        {
            m_byPath.clear();
            m_pid = ::getpid();
        }
    }

    std::mutex m_lock;
    std::map<std::string, std::weak_ptr<T>> m_byPath;
    pid_t m_pid = 0;
};
