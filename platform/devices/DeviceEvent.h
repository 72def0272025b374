// The named events that devices signal when they have something to read. A device creates
// its event; the program that uses the device opens it by name (OpenEvent with
// SYNCHRONIZE) and waits for it with the waits of platform/sync. Every handle is a view of
// the one event: closing a handle ends only the waits on that handle.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Waitable.h"

#include <memory>
#include <string>
#include <string_view>

// The device's side of its event: an auto-reset one (a synchronization event: set by the
// device, taken by one waiter) or a manual-reset one (a notification event: signalled
// until the device resets it, whoever waits).
class CDeviceEvent
{
  public:
    // Creates the event and gives it its name in this program; a name already in use
    // is taken over by the newer event.
    explicit CDeviceEvent(std::string_view name, bool manualReset = false);
    ~CDeviceEvent();
    CDeviceEvent(const CDeviceEvent&) = delete;
    CDeviceEvent& operator=(const CDeviceEvent&) = delete;

    // KeSetEvent: signalled until one waiter takes it (auto-reset) or until Reset.
    void Set();
    // KeClearEvent.
    void Reset();
    // A new handle to the event.
    CWaitable OpenHandle() const;

    struct CCore;

  private:
    std::string m_name;
    std::shared_ptr<CCore> m_core;
};

// OpenEvent(SYNCHRONIZE) on a device's event: the handle, or a closed one with the last
// error ERROR_FILE_NOT_FOUND when no open device of this program has created it.
CWaitable OpenDeviceEvent(std::string_view name);
