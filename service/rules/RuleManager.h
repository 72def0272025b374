// The service's rule manager: the registered program files and the rules, their files,
// lookups and edits, the allow/block decision, the script patterns, the pending file
// replacements and the recursive-resume list.
#pragma once

#include "common/collections/SafeHashTable.h"
#include "common/model/PendingFile.h"
#include "common/model/Process.h"
#include "common/model/ProcessId.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "platform/sync/CriticalSection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCertMgr;
class IProcessAncestry;

// Dirty bits.
constexpr DWORD RULEMGR_DIRTY_IMAGES = 1;
constexpr DWORD RULEMGR_DIRTY_RULES = 2;
// List ids of GetListTable.
constexpr int LIST_ID_PROGRAM_FILES = 30;
constexpr int LIST_ID_RULES = 60;
// Win32 ERROR_DEVICE_IN_USE: a rule that program files still use.
constexpr DWORD RULEMGR_ERROR_IN_USE = 4307;
// Command-line mask bits of a program file.
constexpr DWORD CMDLINE_MASK_LISTED_ONLY = 0x1; // only the listed command lines are valid
constexpr DWORD CMDLINE_MASK_NOT_EMPTY = 0x2;   // an empty command line is not valid
// Command lines longer than this are never compared (nor stored as allowed ones).
constexpr size_t RULEMGR_CMDLINE_MAX = 260;
// The name of the Quarantine rule (string resource 502).
constexpr const char* QUARANTINE_RULE_NAME = "Quarantine";
constexpr const char* SESSION_MANAGER_KEY = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Where the rule manager lives on the machine; defaults are the running service's.
struct CRuleManagerSetup
{
    std::string applicationFolder; // empty: DefaultApplicationFolder()
    std::string systemFolder;      // empty: the Windows system directory
    std::string modulePath;        // empty: the running program file
    DWORD ownPid = 0;              // 0: the running process
};

// A store of the rule manager: a typed hash table that knows its file from the start, so
// that a save before any load still writes where the load would read.
template <class T> class CStoreTable : public CSafeHashTable<T>
{
  public:
    explicit CStoreTable(int bucketCount) : CSafeHashTable<T>(bucketCount) {}
    void SetFile(const std::string& path, const std::string& elementName)
    {
        this->m_filePath = path;
        this->m_elementName = elementName;
    }
};

class CRuleManager
{
  public:
    // A table and the lock that guards it (GetListTable).
    struct CListTable
    {
        CHashTable* table;
        CCriticalSection* lock;
    };
    using ChecksumFunction = std::function<DWORD(const char* path, DWORD* checksum)>;

    explicit CRuleManager(const CRuleManagerSetup& setup = {});
    virtual ~CRuleManager();
    CRuleManager(const CRuleManager&) = delete;
    CRuleManager& operator=(const CRuleManager&) = delete;

    // The trusted signers and the process monitor's ancestry (either may be none).
    void SetCertMgr(CCertMgr* certs);
    void SetAncestry(IProcessAncestry* ancestry) { m_ancestry = ancestry; }
    // The image checksum routine (GetCheckSum unless replaced).
    void SetChecksumFunction(ChecksumFunction function);
    // The checksum of a file as registrations compute it.
    DWORD ComputeChecksum(const char* path, DWORD* checksum) const
    {
        return m_checksum(path, checksum);
    }

    // Told after every change of what a verdict rests on: an edit of the program files or
    // the rules, a load, a change of the signers, another checksum routine. One observer
    // (none when empty); it may be told from any thread, under the manager's locks.
    void SetChangeObserver(std::function<void()> observer);

    // Loading and saving.
    void Load();
    // TRUE when nothing needed saving or every changed table was written; a table that
    // could not be written keeps its dirty bit.
    BOOL Save();
    void SetDirty(DWORD mask);
    BOOL IsModified(DWORD mask);

    // Lookups.
    BOOL FindProcImage(const std::string& path, DWORD* checksum = nullptr);
    DWORD GetProcImage(const CFullName& name, CProcessImage& record);
    DWORD GetCmdLine(const std::string& path, DWORD index, char* buffer, DWORD size);
    DWORD GetImageRule(const std::string& path, DWORD index, char* buffer, DWORD size);
    BOOL GetCmdLineMask(const CProcess& process, DWORD* mask);
    std::optional<CListTable> GetListTable(int listId);

    // Edits; Win32 results.
    DWORD AddRule(const char* ruleText);
    DWORD AddProcImage(const char* imageText, DWORD* checksum);
    DWORD AddCmdLineToImage(const char* commandLine, const char* imagePath);
    DWORD AddRuleToImage(const char* ruleName, const char* imagePath);
    DWORD RemoveCmdLineFromImage(const char* imagePath);
    DWORD RemoveRule(const char* ruleName);
    DWORD RemoveProcImage(const char* imagePath);
    DWORD RemoveRuleFromImage(const char* ruleName, const char* imagePath);
    DWORD UpdateImage(const char* imageText);
    DWORD UpdateChecksum(const char* imagePath, DWORD* checksum);
    DWORD UpdateRule(const char* ruleText);
    DWORD RenameRule(const char* oldName, const char* newName);

    // The decision: TRUE = allowed. reason receives a reason text, a rule's or a signer's
    // name, or nothing; ruleOut a copy of the Block rule that decided.
    BOOL CheckProcess(CProcess& process, std::string& reason, CRule* ruleOut, BOOL skipCmdLine);
    // Whether CheckProcess's verdict on the process cannot depend on its command line or its
    // user: its program file is registered without a command-line mask and no rule that
    // applies to it (its own and the global ones) has a user mask.
    BOOL IsJudgedOnPathAlone(const CProcess& process);
    BOOL IsOwnProgram(const std::string& path) const;
    BOOL IsSystemProcess(const CProcess& process) const;
    BOOL IsSystemProcessId(DWORD pid, const char* name) const;

    // Script patterns (registry).
    BOOL GetScriptPatterns(DWORD& use, std::vector<std::string>& entries);
    BOOL SetScriptPatterns(DWORD use, const std::vector<std::string>& entries);

    // Pending file replacements.
    // The Session Manager's "PendingFileRenameOperations" as its raw strings, or none.
    std::optional<std::vector<std::string>> ReadPendingRenames();
    BOOL IsReviewNeeded();
    DWORD BuildPendingList();
    BOOL GetPendingItem(DWORD index, CPendingFile& record);
    DWORD SetPendingSelection(DWORD index, BOOL selected);
    LONG SetReviewDone();
    void CheckPendingAtStartup();
    void ClearPendingList();

    // Recursive resume.
    BOOL AddRecursiveResume(const CProcess& process, BOOL recursive);
    BOOL IsRecursiveResumeDescendant(const CProcess& process);
    BOOL MatchRecursiveResume(const CProcess& process, BOOL* recursive);
    BOOL RemoveRecursiveResume(const CProcess& process);

    // Diagnostics: whether the calling thread holds any of the manager's locks.
    bool IsAnyLockHeldByCaller() const;
    const std::string& GetApplicationFolder() const { return m_applicationFolder; }
    const std::string& GetSystemFolder() const { return m_systemFolder; }

  private:
    // The observer, shared with the signer list's hook so that either may outlive the other.
    struct CChangeSignal;
    void NotifyChanged();
    CProcessImage* FindImage(const char* path);
    CRule* FindRule(const char* name);
    static DWORD CheckRuleAndImageArgs(const char* procedure, const char* ruleName,
                                       const char* imagePath);
    DWORD FindImageAndOwnRule(const char* ruleName, const char* imagePath, CProcessImage*& image,
                              CRule*& rule);
    void DropRuleReferences(CRule* rule);
    BOOL SaveTable(CXmlCollection& table);
    BOOL CommandLineAllowed(const CProcessImage& image, const CProcess& process) const;
    DWORD ReadReviewFlag();
    void WriteReviewFlag(DWORD value);

    CStoreTable<CProcessImage> m_images{512};
    CStoreTable<CRule> m_rules{32};
    std::vector<std::unique_ptr<CPendingFile>> m_pending;
    std::vector<CProcessId> m_recursiveResume;
    mutable CCriticalSection m_csProcImages;
    mutable CCriticalSection m_csRules;
    mutable CCriticalSection m_cs;
    DWORD m_dirty = 0;
    std::string m_modulePath;
    std::string m_applicationFolder;
    std::string m_systemFolder;
    DWORD m_ownPid = 0;

    CCertMgr* m_certs = nullptr;
    IProcessAncestry* m_ancestry = nullptr;
    ChecksumFunction m_checksum;
    std::shared_ptr<CChangeSignal> m_changes;
};

// The service's one rule manager (set by the start-up sequence).
extern CRuleManager* g_pRuleManager;
