/*
 * Owning handles close their wait object before letting it go, so threads still waiting on it
 * wake, while their shared reference keeps the object alive. CWaitWaker counts wakes, so one that
 * comes between a waiter's Count and its sleep is not lost.
 */
#include "platform/sync/Waitable.h"

#include "platform/base/Errors.h"

std::uint64_t CWaitWaker::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}

void CWaitWaker::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
    }
    m_wake.notify_one();
}

CWaitable::~CWaitable()
{
    if (m_object)
        m_object->Close();
}

CWaitable& CWaitable::operator=(CWaitable&& other) noexcept
{
    // Moving a handle onto itself must not close its object.
    if (this != &other)
    {
        if (m_object)
            m_object->Close();
        m_object = std::move(other.m_object);
    }
    return *this;
}

BOOL CWaitable::Close()
{
    if (!m_object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m_object->Close();
    m_object.reset();
    return TRUE;
}

int CWaitable::GetWaitFd() const
{
    return m_object ? m_object->GetWaitFd() : -1;
}

void CWaitable::Reset(std::shared_ptr<IWaitObject> object)
{
    if (m_object)
        m_object->Close();
    m_object = std::move(object);
}

BOOL CloseHandle(CWaitable& handle)
{
    return handle.Close();
}
