// The message queue of the service's main thread (PostThreadMessage / GetMessage): it
// exists from the module's construction, so that a WM_QUIT posted while the service still
// starts waits for the main loop.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Event.h"

#include <deque>
#include <mutex>

constexpr UINT WM_QUIT = 0x0012;

struct MSG
{
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class CThreadMessageQueue
{
  public:
    BOOL Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Takes the first message when one waits; FALSE when none.
    BOOL Peek(MSG& msg);
    // Set while messages wait.
    const CEvent& GetEvent() const { return m_ready; }

  private:
    std::mutex m_cs;
    std::deque<MSG> m_messages;
    CEvent m_ready{TRUE, FALSE};
};
