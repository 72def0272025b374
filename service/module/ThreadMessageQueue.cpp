/*
 * Posts and takes messages in arrival order, changing the event under the queue's lock so that a
 * reset cannot undo the set of a newer message.
 */
#include "service/module/ThreadMessageQueue.h"

BOOL CThreadMessageQueue::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_messages.push_back(MSG{message, wParam, lParam});
    return m_ready.Set();
}

BOOL CThreadMessageQueue::Peek(MSG& msg)
{
    std::lock_guard<std::mutex> guard(m_cs);
    if (m_messages.empty())
        return FALSE;
    msg = m_messages.front();
    m_messages.pop_front();
    if (m_messages.empty())
        m_ready.Reset();
    return TRUE;
}
