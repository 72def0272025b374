// Named events and semaphores shared by every process of the machine root: where each
// name lives, and the counter file that holds the object's state. A named object exists
// while some process has a handle to it, as on Windows: a file left behind by processes
// that ended means nothing to the next creator.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Waitable.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

// Who may open a named object besides its creator's user (and root).
enum class ENamedObjectAccess
{
    CreatorOnly, // mode 0600, in the creator's own folder of the run folder
    Everyone,    // mode 0666, in the shared sticky folder: programs of every user meet at it
};

// The file that stands for a named object of a kind ("event", "semaphore") made with an
// access, for the calling user: the one call that decides where named objects live. The
// "Global\" and "Local\" namespaces are one here; characters outside [A-Za-z0-9_.-] are
// written as %XX. Empty for an empty name or one too long for a file name. An open looks
// at the caller's own object, then the shared one, then root's (which it may not open).
std::string GetNamedObjectPath(std::string_view kind, std::string_view name,
                               ENamedObjectAccess access);

// The shared state of one named object in one process: a count with its maximum and the
// object's flags, read and changed under a lock of the file, so that processes see each
// other's changes at once. All handles of a process to one name share one of these.
class CNamedCounter
{
  public:
    struct SState
    {
        LONG count = 0;
        LONG maximum = 1;
        DWORD flags = 0;
    };

    ~CNamedCounter();
    CNamedCounter(const CNamedCounter&) = delete;
    CNamedCounter& operator=(const CNamedCounter&) = delete;

    // Opens the object of a kind and name, making it with `initial` when no process has
    // it (create) and marking this process as holding it. ERROR_SUCCESS, with existed
    // telling whether another handle had it; ERROR_FILE_NOT_FOUND when it does not exist
    // and create is false; ERROR_ACCESS_DENIED when its creator did not share it with us;
    // ERROR_INVALID_NAME for a name that is no object name.
    static DWORD Open(std::string_view kind, std::string_view name, bool create,
                      const SState& initial, ENamedObjectAccess access,
                      std::shared_ptr<CNamedCounter>& counter, bool& existed);

    // Runs change on the state under the file's lock and writes back what it leaves;
    // false when the file cannot be read or written.
    template <class F> bool Update(F change)
    {
        SState state;
        if (!Lock(state))
            return false;
        const SState before = state;
        const auto result = change(state);
        const bool written = Unlock(state, before);
        return written && result;
    }

  private:
    CNamedCounter(int fd, std::string path);
    bool Lock(SState& state);
    bool Unlock(const SState& state, const SState& before);

    const int m_fd;
    const std::string m_path;
    std::mutex m_cs; // threads of this process share the descriptor's lock
};

// The flag of a manual-reset event: a wait leaves the count as it is. Without it a wait
// takes one count (auto-reset events, semaphores).
constexpr DWORD NAMED_COUNTER_MANUAL = 0x1;

// A handle's wait object over a counter: signalled while the count is above 0.
std::shared_ptr<IWaitObject> MakeNamedWaitObject(std::shared_ptr<CNamedCounter> counter);
// The counter behind a handle made by MakeNamedWaitObject; empty when it is closed.
std::shared_ptr<CNamedCounter> GetNamedCounter(const CWaitable& handle);

// A handle to a named object over a counter (an event, a semaphore).
class CNamedCounterHandle : public CWaitable
{
  protected:
    // Puts the object of a kind and name in this handle (a previous one is closed first);
    // create: made with initial when no process has it, with access. TRUE with the last
    // error ERROR_ALREADY_EXISTS when a create found it, else ERROR_SUCCESS; FALSE with the
    // error of CNamedCounter::Open.
    BOOL OpenCounter(std::string_view kind, const char* name, bool create,
                     const CNamedCounter::SState& initial, ENamedObjectAccess access);
};
