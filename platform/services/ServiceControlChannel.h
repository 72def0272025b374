// The control socket of a running service under the layer's own manager: one in root's
// services folder per service ("<name>.ctl"), made by the service's dispatcher; only root
// (or, on a machine root of an ordinary user, that user) is served. Each connection
// carries one control and its answer: the status after the handler ran. The layer's own.
#pragma once

#include "platform/services/ServiceControl.h"

#include <functional>
#include <string>
#include <string_view>

constexpr DWORD SERVICE_CONTROL_TIMEOUT_MS = 30000;

// Sends a control to the service's dispatcher. ERROR_SUCCESS with the status it answered,
// ERROR_SERVICE_NOT_ACTIVE when no dispatcher listens, ERROR_SERVICE_REQUEST_TIMEOUT when no
// answer came in time, or the dispatcher's refusal (ERROR_SERVICE_CANNOT_ACCEPT_CTRL).
DWORD SendServiceControl(std::string_view serviceName, DWORD control, SERVICE_STATUS& status,
                         DWORD timeoutMs = SERVICE_CONTROL_TIMEOUT_MS);

// The dispatcher's end.
class CServiceControlListener
{
  public:
    // What a control gets: an error (ERROR_SUCCESS when it was handled) and the status.
    using Handler = std::function<DWORD(DWORD control, SERVICE_STATUS& status)>;

    CServiceControlListener() = default;
    ~CServiceControlListener() { Close(); }
    CServiceControlListener(const CServiceControlListener&) = delete;
    CServiceControlListener& operator=(const CServiceControlListener&) = delete;

    // Makes the socket; a stale one (nobody listening) is replaced. ERROR_SUCCESS,
    // ERROR_SERVICE_ALREADY_RUNNING when another dispatcher listens, or the error.
    DWORD Open(std::string_view serviceName);
    // The socket to poll for connections; -1 while closed.
    int Fd() const { return m_fd; }
    // Takes one waiting connection and answers it through the handler; a peer that is not
    // served, or that sends nothing within a second, is closed unanswered.
    void ServeOne(const Handler& handler);
    void Close();

  private:
    int m_fd = -1;
    std::string m_path;
};
