// The user's session as the blocked-process dialog sees it in the service: the desktop
// monitor's input desktop, its switches and the taskbar, and the module's end of a session.
#pragma once

#include "platform/sync/Event.h"
#include "service/resterm/ResTermSeams.h"

#include <atomic>

class CServiceModule;

class CResTermDesktop final : public IResTermDesktop
{
  public:
    // Registers a desktop-switch callback of its own with the module, so that no switch
    // between a reading of the desktop and the wait for the next one is missed.
    explicit CResTermDesktop(CServiceModule& module);

    BOOL GetInputDesktopName(std::string& name) override;
    // Returns at once when a switch began since the caller's last GetInputDesktopName.
    BOOL WaitForDesktopSwitch() override;
    BOOL WaitForTaskbar() override;
    BOOL AddDesktopSwitchCallback(RESTERM_DESKTOP_SWITCH_CALLBACK callback, void* object) override;
    BOOL GetTaskbarRect(RECT& rect) override;
    void OnLogoff(BOOL shutdown) override;

  private:
    static void OnDesktopSwitch(void* object);

    CServiceModule& m_module;
    // Switches begun, and how many had begun when the desktop was last read.
    std::atomic<unsigned> m_switches{0};
    std::atomic<unsigned> m_seen{0};
    CEvent m_switched{FALSE, FALSE};
};
