#include "service/desktop/ResTermDesktop.h"

#include "platform/sync/Wait.h"
#include "platform/ui/WindowPos.h"
#include "service/module/ServiceModule.h"

CResTermDesktop::CResTermDesktop(CServiceModule& module) : m_module(module)
{
    m_module.AddDesktopSwitchCallback(OnDesktopSwitch, this);
}

void CResTermDesktop::OnDesktopSwitch(void* object)
{
    // Under the module's lock: only a count and a signal.
    auto* self = static_cast<CResTermDesktop*>(object);
    ++self->m_switches;
    self->m_switched.Set();
}

BOOL CResTermDesktop::GetInputDesktopName(std::string& name)
{
    // Counted before the name is read: a switch in between makes the next wait return at
    // once, and the caller reads the desktop again.
    m_seen = m_switches.load();
    return m_module.GetInputDesktopName(name);
}

BOOL CResTermDesktop::WaitForDesktopSwitch()
{
    // The module's switch event is set only while a switch is under way, which may be too
    // short for a waiter to see.
    for (;;)
    {
        if (m_switches.load() != m_seen.load())
            return TRUE;
        if (WaitForMultipleObjects({&m_module.GetStopEvent(), &m_switched}, FALSE, INFINITE) !=
            WAIT_OBJECT_0 + 1)
            return FALSE;
    }
}

BOOL CResTermDesktop::WaitForTaskbar()
{
    return m_module.WaitForTaskbar();
}

BOOL CResTermDesktop::AddDesktopSwitchCallback(RESTERM_DESKTOP_SWITCH_CALLBACK callback,
                                               void* object)
{
    return m_module.AddDesktopSwitchCallback(callback, object);
}

BOOL CResTermDesktop::GetTaskbarRect(RECT& rect)
{
    return ::GetTaskbarRect(&rect);
}

void CResTermDesktop::OnLogoff(BOOL shutdown)
{
    m_module.OnLogoff(shutdown);
}
