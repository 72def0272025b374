// The process's receiver of the service's callbacks: it hands callbacks 0 and 2 to the
// connected document. The cookie given to procedure 12 is an id of this table, never a
// pointer: a callback whose cookie is not the connected session's is dropped.
#pragma once

#include "common/rpc/ProtectionService.h"

#include <shared_mutex>

class CQuillorvaneDoc;

class CDocumentCallbacks : public IProtectionServiceCallbacks
{
  public:
    // The receiver, registered with the run time on first use.
    static CDocumentCallbacks& Instance();
    // Registers it with the run time again (after other code put a receiver of its own).
    void Register();

    // Makes the document the connected one; the cookie of its session.
    LONG Attach(CQuillorvaneDoc& document);
    // Clears the connected document (when it is this one), after any callback that runs.
    void Detach(const CQuillorvaneDoc& document);

    void RPC_ProcessEventCallback(const char* text, LONG cookie) override;
    void RPC_FileEventCallback(const char* text) override;

  private:
    CDocumentCallbacks();
    std::shared_mutex m_lock;
    CQuillorvaneDoc* m_document = nullptr;
    LONG m_cookie = 0;
    LONG m_nextCookie;
};
