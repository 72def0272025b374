// The named events of an apply and the wait for the NetBIOS network.
#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/NetBiosNetwork.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "libs/sdmextend/SolvendaUtil.h"
#include "platform/base/Errors.h"
#include "platform/sync/NamedEvent.h"
#include "platform/sync/NamedSemaphore.h"
#include "platform/sync/Wait.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// The sibling product's service and desktop programs all open these.
constexpr ENamedObjectAccess SHARED = ENamedObjectAccess::Everyone;

// These handles belong to the process that runs the apply. They stay open from BeginApply to
// EndApply, while IsSet and SetByName reach the same events by name through handles of their own.
struct SApplyEvents
{
    // Guards creating and closing the three events. The lookups by name don't take it, because
    // they never touch these members.
    std::mutex lock;
    CNamedEvent applying;
    CNamedEvent closeExplorerDone;
    CNamedEvent netBiosFailed;
};
SApplyEvents& ApplyEvents()
{
    // Allocated on first use and never freed, so no destructor runs at program exit while another
    // thread still uses the events.
    static auto* events = new SApplyEvents;
    return *events;
}

bool IsSet(const char* name)
{
    // Opening by name gives the right answer in a process that never called BeginApply too. An
    // event that can't be opened counts as not set.
    CNamedEvent event;
    return event.Open(name) && event.IsSignalled();
}

void SetByName(const char* name)
{
    // The event is opened, not created, so outside an apply the call has no effect.
    CNamedEvent event;
    if (event.Open(name))
        event.Set();
}

// The first TRUE asks for a manual-reset event: testing its state must not clear it, since several
// programs may look.
void Create(CNamedEvent& event, const char* name, BOOL signalled)
{
    // Creating an event that already exists succeeds but ignores the wanted initial state, so the
    // state is then set by hand. The last error has to be read before another call changes it.
    if (!event.Create(TRUE, signalled, name, SHARED))
        SDM_LOG_ERROR(ESdmLogArea::Util, "CreateEvent failed! error=%d",
                      static_cast<int>(GetLastError()));
    else if (GetLastError() == ERROR_ALREADY_EXISTS)
        signalled ? event.Set() : event.Reset();
}

// Lists the domain (or the top of the network) until an entry is read, the network is
// unreachable or the wait gives up; releases the semaphores as the wait expects.
void NetBiosEnumThread(std::string domain, const CEvent* stop)
{
    // The worker opens its own handles to the two semaphores, because the waiting side closes its
    // handles before it joins this thread.
    CNamedSemaphore opened, listed;
    opened.Create(0, 1, SDM_OPEN_NETBIOS_SEM, SHARED);
    listed.Create(0, 1, SDM_WAIT_NETBIOS_SEM, SHARED);
    INetBiosNetwork& network = GetNetBiosNetwork();
    std::string primary;
    // The listing starts at the computer's primary domain, cut to 60 characters, or at the top
    // when there is none. The domain passed in appears only in the log lines.
    const std::string resource = network.GetPrimaryDomain(primary) ? primary.substr(0, 60) : "";
    for (;;)
    {
        bool open = false;
        std::string remote;
        const DWORD code = network.ListFirst(resource, *stop, open, remote);
        // Released after each attempt, successful or not: it tells the waiter that the call came
        // back and was not blocked. The count can't exceed 1, so repeated releases don't pile up.
        opened.Release(1, nullptr);
        if (open)
        {
            // Once the listing is open the loop ends whatever the read gave. An empty network is
            // no error and is not logged.
            if (code == ERROR_SUCCESS)
                SDM_LOG_USER(ESdmLogArea::Util, "Found: %s\\%s", domain.c_str(), remote.c_str());
            else if (code != ERROR_NO_MORE_ITEMS)
                SDM_LOG_ERROR(ESdmLogArea::Util, "Error enum: %d", static_cast<int>(code));
            break;
        }
        if (code == ERROR_NETWORK_UNREACHABLE)
        {
            SDM_LOG_ERROR(ESdmLogArea::Util, "Error open: %d", static_cast<int>(code));
            break;
        }
        SDM_LOG_USER(ESdmLogArea::Util, "(%s) = %d", domain.c_str(), static_cast<int>(code));
        // A one-second pause between attempts that the stop event cuts short.
        if (WaitForSingleObject(*stop, 1000) != WAIT_TIMEOUT)
            break;
    }
    // Each way out of the loop passes here, so the release means that the worker has finished, not
    // that it found something.
    listed.Release(1, nullptr);
}
} // namespace

void CSolvendaUtil::BeginApply()
{
    SApplyEvents& events = ApplyEvents();
    std::lock_guard lock(events.lock);
    // The two result events start cleared, which also wipes an answer left from an earlier apply
    // if another program kept the event alive.
    Create(events.applying, SDM_APPLYING_EVENT, TRUE);
    Create(events.closeExplorerDone, SDM_CLOSE_EXPLORER_DONE_EVENT, FALSE);
    Create(events.netBiosFailed, SDM_WAITNETBIOS_FAILED_EVENT, FALSE);
}

void CSolvendaUtil::EndApply()
{
    SApplyEvents& events = ApplyEvents();
    std::lock_guard lock(events.lock);
    for (CNamedEvent* event : {&events.applying, &events.closeExplorerDone, &events.netBiosFailed})
    {
        if (event->IsOpen())
        {
            // Reset comes before Close because the event outlives this handle if another program
            // holds one, and would still read as set there.
            event->Reset();
            event->Close();
        }
    }
}

BOOL CSolvendaUtil::IsApplying()
{
    return IsSet(SDM_APPLYING_EVENT) ? 1 : 0;
}

BOOL CSolvendaUtil::IsCloseExplorerDone()
{
    return IsSet(SDM_CLOSE_EXPLORER_DONE_EVENT) ? 1 : 0;
}

void CSolvendaUtil::SetCloseExplorerDone()
{
    SetByName(SDM_CLOSE_EXPLORER_DONE_EVENT);
}

BOOL CSolvendaUtil::IsWaitForNetBiosFailed()
{
    return IsSet(SDM_WAITNETBIOS_FAILED_EVENT) ? 1 : 0;
}

void CSolvendaUtil::SetFail_WaitForNetBiosNetwork()
{
    SetByName(SDM_WAITNETBIOS_FAILED_EVENT);
}

BOOL CSolvendaUtil::WaitForNetBiosNetwork(HWND, const char* domain, DWORD maximumSeconds)
{
    // Within one apply a wait that timed out is not repeated. Outside an apply the failed flag is
    // ignored.
    if (IsApplying() && IsWaitForNetBiosFailed())
        return 0;
    if (!domain || !*domain)
        return 1;
    CNamedSemaphore opened, listed;
    opened.Create(0, 1, SDM_OPEN_NETBIOS_SEM, SHARED);
    listed.Create(0, 1, SDM_WAIT_NETBIOS_SEM, SHARED);
    // The worker gets the address of this local event, so the thread must be joined before the
    // function returns.
    CEvent stop(TRUE, FALSE);
    std::thread worker(NetBiosEnumThread, std::string(domain), &stop);
    CSDMLog& log = SdmLog(ESdmLogArea::Util);
    const auto start = std::chrono::steady_clock::now();
    // Whole seconds on a clock that changes of the system time don't move.
    auto seconds = [&]
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    };
    const int maximum = static_cast<int>(maximumSeconds);
    bool phase2 = false;
    for (;;)
    {
        // The first phase waits only for one listing attempt to come back.
        if (WaitForSingleObject(opened, 1000) == WAIT_OBJECT_0)
        {
            phase2 = true;
            break;
        }
        log.WriteProgress(
            SdmFormat("Open Microsoft Network %d sec (max %d sec)\n", seconds(), maximum).c_str());
        // This limit is fixed and doesn't depend on maximumSeconds: 4.9 seconds count as 4 and go
        // on, 5 end the phase. The second loop is then skipped.
        if (seconds() > 4)
        {
            SDM_LOG_WARNING(ESdmLogArea::Util,
                            "Wait for NetBios is blocked by personal firewall (or timed out)");
            break;
        }
        if (SdmCheckAbort())
            break;
    }
    while (phase2)
    {
        if (WaitForSingleObject(listed, 1000) == WAIT_OBJECT_0)
            break;
        log.WriteProgress(
            SdmFormat("Wait for Microsoft Network %d sec (max %d sec)\n", seconds(), maximum)
                .c_str());
        // The time runs from the start of the first phase: with a maximum of 10 and 3 seconds
        // spent there, 7 remain here.
        if (seconds() >= maximum)
        {
            SDM_LOG_WARNING(ESdmLogArea::Util, "Wait for NetBios timed out");
            SetFail_WaitForNetBiosNetwork();
            break;
        }
        if (SdmCheckAbort())
            break;
    }
    opened.Close();
    listed.Close();
    // The worker owns its handles; a listing that blocks gives up on the stop event.
    stop.Set();
    worker.join();
    // The result is 1 after a timeout or an abort as well. A timeout of the second phase shows in
    // IsWaitForNetBiosFailed.
    return 1;
}
