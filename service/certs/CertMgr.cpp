/*
 * Keeps a list of signer names in memory, mirrors it to a text file with one record per line, and
 * matches a program file's Authenticode signer against it. Load replaces the list, Add and Remove
 * change it and mark it modified, and Save writes it back just when that mark is set. CheckImage
 * gets the signer through GetSignerName and searches the list for exactly that name. One lock,
 * m_cs, guards the list, the modified mark, the check mode and the observer; the observer is
 * called with that lock held.
 */
#include "service/certs/CertMgr.h"

#include "common/collections/CollectionFile.h"
#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/crypto/Authenticode.h"
#include "service/rules/AppFolder.h"

#include <cstring>
#include <sstream>

CCertMgr* g_pCertMgr = nullptr;

namespace
{
// Cuts blanks from both ends: for "  ab\r", first is 2 and the last non-blank is 3, so substr(2,
// 2) gives "ab". A text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
} // namespace

CCertMgr::CCertMgr(std::string applicationFolder)
    : m_filePath(ApplicationFile(applicationFolder, "\\Config\\Certificates.dat"))
{
}

BOOL CCertMgr::Load()
{
    // A regular file only: a FIFO or a folder in its place neither blocks the service nor
    // empties the list, which stays as it was when the file cannot be read.
    std::string contents;
    if (!ReadRegularFile(m_filePath, contents))
    {
        if (GetLastError() == ERROR_READ_FAULT)
            LogCritical(__FILE__, __LINE__, "Error when loading certificates database.");
        else
            LogCritical(__FILE__, __LINE__, "Failed to load the certificates database.");
        return FALSE;
    }
    // The contents are already in memory here, so the lock is not held during the file read.
    std::istringstream in(contents);
    MV_TRACED_LOCK(m_cs, "m_cs");
    try
    {
        m_certs.clear();
        std::string line;
        for (int number = 0; std::getline(in, line); ++number)
        {
            // getline splits at the line feed and leaves the carriage return that Save writes;
            // Trim takes it off.
            const std::string text = Trim(line);
            if (text.empty())
                continue;
            auto record = std::make_unique<CCertificate>();
            // A line that does not parse is logged and dropped, and the rest still load.
            if (record->FromString(text))
                m_certs.push_back(std::move(record));
            else
                LogCritical(__FILE__, __LINE__, "Invalid line (%d) in certificates database!",
                            number);
        }
        // Cleared even when bad lines were dropped, so those lines stay in the file until a later
        // change makes Save rewrite it.
        m_modified = FALSE;
        if (m_changed)
            m_changed();
        if (m_certs.empty())
            LogWarning(__FILE__, __LINE__, "Cert list is empty!");
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Error when loading certificates database.");
        return FALSE;
    }
    return TRUE;
}

BOOL CCertMgr::Save()
{
    // IsModified takes and releases the lock itself, before Save takes it for the writing.
    if (!IsModified())
        return TRUE;
    LogDebug(__FILE__, __LINE__, "CertMgr: Saving certificate list.");
    // Held through the file write, so no Add or Remove can slip in between building the contents
    // and clearing the modified mark and then go unsaved.
    MV_TRACED_LOCK(m_cs, "m_cs");
    std::string contents;
    for (const auto& record : m_certs)
    {
        std::string text;
        record->ToString(text);
        contents += text + "\r\n";
    }
    // Written to a temporary file and renamed over the old one, so that a failure leaves
    // the old list whole; the list then stays modified for the next attempt.
    SReplaceFailure failure;
    if (!ReplaceFileContents(m_filePath, contents, 0, &failure))
    {
        // tempMade tells the two failures apart: the temporary file could not be made, or a later
        // step went wrong, for which err holds the errno value.
        if (!failure.tempMade)
            LogCritical(__FILE__, __LINE__, "Failed to create certificates database.");
        else
            LogCritical(__FILE__, __LINE__, "Error when saving certificates database: %s",
                        std::strerror(failure.err));
        return FALSE;
    }
    m_modified = FALSE;
    return TRUE;
}

BOOL CCertMgr::IsModified()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return m_modified;
}

int CCertMgr::GetCount()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return static_cast<int>(m_certs.size());
}

BOOL CCertMgr::GetAt(int index, CCertificate& record)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    if (index < 0 || index >= static_cast<int>(m_certs.size()))
        return FALSE;
    // Copies the name out under the lock, so the caller holds no pointer into the list. An index
    // can go stale between GetCount and GetAt, which is why FALSE must be expected.
    record.SetName(m_certs[static_cast<size_t>(index)]->GetName());
    return TRUE;
}

BOOL CCertMgr::Add(const std::string& text)
{
    auto record = std::make_unique<CCertificate>();
    // The parse result is not looked at; the name it leaves decides below whether the entry is
    // usable.
    record->FromString(text);
    // No file's signer has an empty name: such an entry could never match.
    if (record->GetName().empty())
        return FALSE;
    MV_TRACED_LOCK(m_cs, "m_cs");
    for (const auto& listed : m_certs)
        if (listed->GetName() == record->GetName())
            return FALSE;
    m_certs.push_back(std::move(record));
    m_modified = TRUE;
    if (m_changed)
        m_changed();
    return TRUE;
}

BOOL CCertMgr::Remove(const std::string& name)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    for (auto it = m_certs.begin(); it != m_certs.end(); ++it)
    {
        if ((*it)->GetName() == name)
        {
            // The erase invalidates the iterator, so the function returns from inside the loop.
            // Add refuses duplicates, but a loaded file may hold some, and then just the first
            // match goes.
            m_certs.erase(it);
            m_modified = TRUE;
            if (m_changed)
                m_changed();
            return TRUE;
        }
    }
    return FALSE;
}

void CCertMgr::SetChangeObserver(std::function<void()> observer)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    m_changed = std::move(observer);
}

std::optional<std::u16string> CCertMgr::GetSignerName(const std::string& path)
{
    try
    {
        const auto name = GetAuthenticodeSignerName(path);
        if (name && !name->empty())
            return Utf8ToUtf16(*name);
        // A file without a valid signature gives no line; a verified one whose signer has
        // no usable name, or a lack of memory, does.
        const DWORD error = name ? CRYPT_E_NOT_FOUND : GetLastError();
        if (error == CRYPT_E_NOT_FOUND)
            LogError(__FILE__, __LINE__, "Error [%#x]: CertGetNameString() failed.",
                     static_cast<unsigned>(CRYPT_E_NOT_FOUND));
        else if (error == E_OUTOFMEMORY_HR)
            LogError(__FILE__, __LINE__, "Error [%#x]: malloc() failed.",
                     static_cast<unsigned>(E_OUTOFMEMORY_HR));
        // Set again after the log calls, so that the caller finds the signature's error and not
        // one left by logging.
        SetLastError(error);
        return std::nullopt;
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error!");
        return std::nullopt;
    }
}

void CCertMgr::CheckImage(const std::string& path, BOOL& allowed, std::string& reason)
{
    try
    {
        {
            MV_TRACED_LOCK(m_cs, "m_cs");
            // In any other mode the image is not examined and allowed and reason stay as the
            // caller set them.
            if (m_checkMode != 1)
                return;
        }
        // The file and its signature are read outside the lock.
        const auto signer = GetSignerName(path);
        if (!signer)
            return;
        const std::string name = Utf16ToUtf8(*signer);
        // The lock is taken anew, so the signer is compared with the list as it is now, including
        // changes made while the file was read.
        MV_TRACED_LOCK(m_cs, "m_cs");
        for (const auto& listed : m_certs)
        {
            if (listed->GetName() == name)
            {
                allowed = TRUE;
                reason = name;
                return;
            }
        }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error.");
    }
}

BOOL CCertMgr::GetCertFromImage(const std::string& path, CCertificate& record)
{
    // Works without m_cs: it reads the file and not the list. The record is changed just on
    // success.
    const auto signer = GetSignerName(path);
    if (!signer)
        return FALSE;
    record.SetName(Utf16ToUtf8(*signer));
    return TRUE;
}
