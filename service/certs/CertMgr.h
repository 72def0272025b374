// The trusted code-signing signers: a list kept in "\Config\Certificates.dat", and the
// test whether a program file's Authenticode signer is one of them.
#pragma once

#include "common/model/Certificate.h"
#include "platform/sync/CriticalSection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCertMgr
{
  public:
    // The list file lies under the application folder (a Windows path).
    explicit CCertMgr(std::string applicationFolder);
    virtual ~CCertMgr() = default;
    CCertMgr(const CCertMgr&) = delete;
    CCertMgr& operator=(const CCertMgr&) = delete;

    // TRUE when the file was read; the list is then what the file holds.
    BOOL Load();
    // TRUE when nothing needed saving or the file was written; a failed save keeps the
    // list marked as modified.
    BOOL Save();
    BOOL IsModified();
    int GetCount();
    BOOL GetAt(int index, CCertificate& record);
    // FALSE when a signer of exactly that name is listed or the text names none.
    BOOL Add(const std::string& text);
    // FALSE when no signer has exactly that name.
    BOOL Remove(const std::string& name);
    // Told after every change of the list (an add, a remove, a load), under the list's lock;
    // one observer, none when empty.
    void SetChangeObserver(std::function<void()> observer);

    // The Authenticode signer's display name of a program file, or none.
    std::optional<std::u16string> GetSignerName(const std::string& path);
    // allowed TRUE and reason = the signer when the file's signer is listed; otherwise
    // nothing changes.
    void CheckImage(const std::string& path, BOOL& allowed, std::string& reason);
    BOOL GetCertFromImage(const std::string& path, CCertificate& record);

    // The Linux file of the list.
    const std::string& GetFilePath() const { return m_filePath; }

  private:
    CCriticalSection m_cs;
    BOOL m_modified = FALSE;
    DWORD m_checkMode = 1; // the signer must be in the list
    std::vector<std::unique_ptr<CCertificate>> m_certs;
    std::string m_filePath;
    std::function<void()> m_changed;
};

// The service's one signer list (set by the start-up sequence).
extern CCertMgr* g_pCertMgr;
