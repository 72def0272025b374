// The logind session backend (see SessionModel.h). The layer's own.
#pragma once

#include "platform/session/SessionModel.h"

#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

class CLogindSessionBackend final : public ISessionBackend
{
  public:
    CLogindSessionBackend();
    ~CLogindSessionBackend() override;
    CLogindSessionBackend(const CLogindSessionBackend&) = delete;
    CLogindSessionBackend& operator=(const CLogindSessionBackend&) = delete;

    const char* Name() const override { return "logind"; }
    CSessionState Read() override;
    int ChangeFd() const override { return m_epoll; }
    std::vector<ESessionNotice> Drain() override;
    void NoticesHandled() override;

  private:
    static int OnPrepareForShutdown(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnSessionRemoved(sd_bus_message* m, void* self, sd_bus_error* error);
    void TakeInhibitor();
    // A boolean ('b') or number ('u') property of the session's object; 0 when unknown.
    uint32_t SessionProperty(const std::string& session, const char* property, char type);

    sd_login_monitor* m_monitor = nullptr;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_shutdownSlot = nullptr;
    sd_bus_slot* m_removedSlot = nullptr;
    int m_epoll = -1;
    int m_inhibitor = -1; // the delay lock on shutdown, while held
    bool m_shutdownPending = false;
    std::string m_shellSession; // the user's graphical session last seen active
    std::vector<ESessionNotice> m_notices;
};
