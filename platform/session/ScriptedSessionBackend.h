// The scripted session backend (see SessionModel.h). The layer's own.
#pragma once

#include "platform/session/SessionModel.h"

class CScriptedSessionBackend final : public ISessionBackend
{
  public:
    CScriptedSessionBackend();
    ~CScriptedSessionBackend() override;
    CScriptedSessionBackend(const CScriptedSessionBackend&) = delete;
    CScriptedSessionBackend& operator=(const CScriptedSessionBackend&) = delete;

    const char* Name() const override { return "scripted"; }
    CSessionState Read() override;
    int ChangeFd() const override { return m_inotify; }
    std::vector<ESessionNotice> Drain() override;
    void NoticesHandled() override {}

  private:
    int m_inotify = -1;
    unsigned long m_lastNotice = 0; // notices up to this one were there before the backend
};
