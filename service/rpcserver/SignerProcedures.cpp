// Procedures 87 to 91: the trusted signers, and the signer of a program file.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/Certificate.h"
#include "platform/base/Errors.h"
#include "service/certs/CertMgr.h"
#include "service/rpcserver/RpcText.h"

#include <cstring>

namespace
{
// Limits for incoming texts in bytes, the NUL not counted; a text of exactly the limit passes.
constexpr size_t SIGNER_TEXT_MAX = 1024;
constexpr size_t SIGNER_NAME_MAX = 255;

// A signer's record text into the array: 0, or 234 with the warning when it was cut.
LONG CopySigner(const CCertificate& signer, char (&text)[1024])
{
    std::string record;
    signer.ToString(record);
    // When the record is cut, its first part stays in the array, so a caller that gets 234 still
    // has up to 1023 bytes to show.
    if (CopyToArray(text, record))
        return ERROR_SUCCESS;
    LogWarning(__FILE__, __LINE__,
               "WARNING: CERT OBJECT EXCEEDED MAX CHARACTERS OF 1024 -> TRUNCATED");
    return ERROR_MORE_DATA;
}
} // namespace

LONG CProtectionServer::RPC_GetCertCount()
{
    CCertMgr* certs = m_certs;
    return certs ? certs->GetCount() : 0;
}

LONG CProtectionServer::RPC_GetCert(LONG index, char (&signer)[1024])
{
    CCertificate record;
    CCertMgr* certs = m_certs;
    // An index that GetAt refuses gives success with an empty text, not an error. A caller that
    // walks up to RPC_GetCertCount must therefore test the text, as the list may shrink between
    // the calls.
    if (!certs || !certs->GetAt(index, record))
    {
        signer[0] = '\0';
        return ERROR_SUCCESS;
    }
    return CopySigner(record, signer);
}

LONG CProtectionServer::RPC_AddCertificate(RPC_SERVER_CONTEXT, const char* signer)
{
    // A missing text is refused before strlen could read it, and is logged with the same line as
    // one that is too long.
    if (!signer || std::strlen(signer) > SIGNER_TEXT_MAX)
    {
        LogError(nullptr, 0, "RPC_AddCertificate: Certificate info too long!");
        return ERROR_INVALID_PARAMETER;
    }
    CCertMgr* certs = m_certs;
    // 87 also stands for a missing certificate manager or a signer that Add refused, not only for
    // a bad length.
    return certs && certs->Add(signer) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG CProtectionServer::RPC_RemoveCert(RPC_SERVER_CONTEXT, const char* signerName)
{
    if (!signerName || std::strlen(signerName) > SIGNER_NAME_MAX)
    {
        LogError(nullptr, 0, "RPC_RemoveCert: Certificate name too long!");
        return ERROR_INVALID_PARAMETER;
    }
    CCertMgr* certs = m_certs;
    return certs && certs->Remove(signerName) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG CProtectionServer::RPC_GetCertFromImage(const char* imagePath, char (&signer)[1024])
{
    // The path may have MAX_PATH bytes without its NUL.
    if (!imagePath || std::strlen(imagePath) > MAX_PATH)
    {
        LogError(nullptr, 0, "RPC_GetCertFromImage: Image path too long!");
        return ERROR_INVALID_PARAMETER;
    }
    CCertMgr* certs = m_certs;
    CCertificate record;
    // Unlike RPC_GetCert, a failure here is an error result and leaves the signer array unwritten.
    if (!certs || !certs->GetCertFromImage(imagePath, record))
        return ERROR_INVALID_PARAMETER;
    return CopySigner(record, signer);
}
