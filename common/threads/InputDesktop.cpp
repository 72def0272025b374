/*
 * Moves the calling thread to the input desktop, or reads that desktop's name, through a
 * replaceable backend held in one process-wide atomic pointer. Each operation fetches the backend
 * once and uses it for all its steps. After a successful switch the caller holds both handles, and
 * CMVThread::ThreadExit later restores the old desktop and closes the new one.
 */
#include "common/threads/InputDesktop.h"

#include "common/log/Log.h"
#include "platform/base/Errors.h"

#include <atomic>

namespace
{
// One session, one desktop: every step succeeds and nothing changes.
class CSingleDesktop final : public IDesktopAccess
{
  public:
    // Nonzero, because 0 means no desktop and would send both functions below down their failure
    // path.
    static constexpr MV_DESKTOP kDesktop = 1;
    MV_DESKTOP GetThreadDesktop() override { return kDesktop; }
    BOOL GetDesktopName(MV_DESKTOP, std::string& name) override
    {
        name = "Default";
        return TRUE;
    }
    MV_DESKTOP OpenInputDesktop() override { return kDesktop; }
    BOOL SetThreadDesktop(MV_DESKTOP) override { return TRUE; }
    void CloseDesktop(MV_DESKTOP) override {}
};

CSingleDesktop g_singleDesktop;
std::atomic<IDesktopAccess*> g_desktops{nullptr};

unsigned long LastError()
{
    return static_cast<unsigned long>(GetLastError());
}
} // namespace

IDesktopAccess& GetDesktopAccess()
{
    IDesktopAccess* access = g_desktops.load();
    return access ? *access : g_singleDesktop;
}

// The pointer is borrowed: it must outlive its use by other threads, including ThreadExit, which
// fetches the backend again.
void SetDesktopAccess(IDesktopAccess* access)
{
    g_desktops.store(access);
}

BOOL SetThreadInputDesktop(MV_DESKTOP* saved, MV_DESKTOP* input)
{
    IDesktopAccess& desktops = GetDesktopAccess();
    *saved = desktops.GetThreadDesktop();
    *input = 0;
    // The names only probe the desktops: a failed read logs a warning and the switch goes on.
    std::string name;
    name.reserve(128);
    if (!desktops.GetDesktopName(*saved, name))
        LogWarning(nullptr, 0, "GetUserObjectInformation <1> failed: %lu", LastError());
    *input = desktops.OpenInputDesktop();
    if (!*input)
    {
        LogWarning(nullptr, 0, "OpenInputDesktop failed: %lu", LastError());
        return FALSE;
    }
    if (!desktops.GetDesktopName(*input, name))
        LogWarning(nullptr, 0, "GetUserObjectInformation <2> failed: %lu", LastError());
    if (!desktops.SetThreadDesktop(*input))
    {
        // Logged before the close, which may change the last error.
        LogWarning(nullptr, 0, "SetThreadDesktop failed: %lu", LastError());
        desktops.CloseDesktop(*input);
        *input = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL GetInputDesktopName(std::string& name)
{
    IDesktopAccess& desktops = GetDesktopAccess();
    const MV_DESKTOP input = desktops.OpenInputDesktop();
    if (!input)
    {
        LogWarning(nullptr, 0, "OpenInputDesktop failed <3>: %lu", LastError());
        return FALSE;
    }
    const BOOL ok = desktops.GetDesktopName(input, name);
    if (!ok)
        LogWarning(nullptr, 0, "GetUserObjectInformation <3> failed: %lu", LastError());
    // Closed whether or not the name was read, since the handle was opened just for this query.
    desktops.CloseDesktop(input);
    return ok;
}
