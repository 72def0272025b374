#include "console/shell/DocumentCallbacks.h"

#include "common/log/Log.h"
#include "console/shell/QuillorvaneDoc.h"

#include <mutex>
#include <new>
#include <random>

namespace
{
// The callbacks' work runs inside a guard: a failure is logged and swallowed, so that the
// service's long call goes on.
template <class F> void Guarded(const char* file, int line, F&& work)
{
    try
    {
        work();
    }
    catch (const std::bad_alloc&)
    {
        LogError(nullptr, 0, "Exception caught: %lu. file=%s, line=%d",
                 static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY), file, line);
    }
    catch (...)
    {
        LogError(nullptr, 0, "Exception caught: %lu. file=%s, line=%d",
                 static_cast<unsigned long>(ERROR_INVALID_FUNCTION), file, line);
    }
}
} // namespace

CDocumentCallbacks::CDocumentCallbacks()
{
    // Cookies start anywhere, so that one of an earlier session never meets a new one.
    std::random_device seed;
    m_nextCookie = static_cast<LONG>(seed() & 0x3FFFFFFF) + 1;
}

CDocumentCallbacks& CDocumentCallbacks::Instance()
{
    static CDocumentCallbacks* instance = []
    {
        auto* callbacks = new CDocumentCallbacks; // callbacks may still arrive at exit
        callbacks->Register();
        return callbacks;
    }();
    return *instance;
}

void CDocumentCallbacks::Register()
{
    ProtectionService_SetCallbacks(this);
}

LONG CDocumentCallbacks::Attach(CQuillorvaneDoc& document)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_document = &document;
    m_cookie = m_nextCookie++;
    if (m_nextCookie <= 0)
        m_nextCookie = 1;
    return m_cookie;
}

void CDocumentCallbacks::Detach(const CQuillorvaneDoc& document)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (m_document == &document)
    {
        m_document = nullptr;
        m_cookie = 0;
    }
}

void CDocumentCallbacks::RPC_ProcessEventCallback(const char* text, LONG cookie)
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    if (!m_document || cookie != m_cookie || !text)
        return;
    Guarded(__FILE__, __LINE__, [&] { m_document->OnProcessEvent(text); });
}

void CDocumentCallbacks::RPC_FileEventCallback(const char* text)
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    if (!m_document || !text)
        return;
    Guarded(__FILE__, __LINE__, [&] { m_document->OnFileEvent(text); });
}
