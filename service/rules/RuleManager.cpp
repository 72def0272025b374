/*
 * Keeps two hash tables in step, the registered program files and the rules, where a program file
 * lists its rules as plain pointers and a rule counts the program files that use it. An edit
 * checks and parses its text, locks the tables it touches, looks up its records, changes them and
 * calls SetDirty, which marks tables for Save and tells the change observer. Where both tables are
 * needed, m_csProcImages is taken before m_csRules, and m_cs, which guards only the dirty bits,
 * comes last. Load fills the tables from their XML files and starts with no dirty bits.
 */
#include "service/rules/RuleManager.h"

#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/SystemFolders.h"
#include "service/certs/CertMgr.h"
#include "service/rules/AppFolder.h"
#include "service/rules/ImageUtil.h"

#include "common/collections/XML.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unistd.h>

CRuleManager* g_pRuleManager = nullptr;

namespace
{
// Limits count characters without the NUL: a text of 1023 characters passes the TEXT_MAX check and
// one of 1024 is refused.
constexpr size_t TEXT_MAX = 1023;
constexpr size_t PATH_MAX_CHARS = 259;

// Logs why an argument was refused and gives the result for it.
DWORD RefuseTooLong(int line, const char* message)
{
    // The message goes through "%s", so a percent sign in it is not read as a format.
    LogError(__FILE__, line, "%s", message);
    return ERROR_INVALID_PARAMETER;
}

bool TooLong(const char* text, size_t limit)
{
    // A null text counts as too long, so this one test also keeps null away from the parsing and
    // lookups that follow it in the edits.
    return !text || std::strlen(text) > limit;
}

// Both tables, in the one order of every procedure that needs both: the program files
// first, then the rules.
class CTablesLock
{
  public:
    CTablesLock(CCriticalSection& images, CCriticalSection& rules, const char* file, int line)
        : m_images(images, "m_csProcImages", file, line), m_rules(rules, "m_csRules", file, line)
    {
    }

  private:
    // Members are built in the order they are declared and destroyed in reverse, so this order is
    // the lock order. Swapping the two lines would let two threads each hold one table and wait
    // for the other.
    CTracedLock m_images;
    CTracedLock m_rules;
};
// The line number in the variable's name keeps it distinct within a function, and both locks last
// until the end of the enclosing scope. It names the members directly, so it works only inside the
// manager's own methods.
#define RULEMGR_LOCK_TABLES()                                                                      \
    CTablesLock MV_TRACE_CONCAT(tablesLock, __LINE__)(m_csProcImages, m_csRules, __FILE__, __LINE__)

// Copies a text into a caller's buffer: at most size - 1 characters and a NUL; FALSE
// when it had to be cut.
bool CopyCut(const std::string& text, char* buffer, DWORD size)
{
    // With nowhere to write, only an empty text counts as copied whole. The test also keeps size -
    // 1 below from wrapping round when size is 0.
    if (!buffer || size == 0)
        return text.empty();
    // For the text "Block", a size of 6 gives n = 5 and TRUE, while a size of 4 gives n = 3,
    // leaves "Blo" and a NUL in the buffer and returns FALSE.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}
} // namespace

// Held through a shared pointer, so a hook that captured it can still call Notify after the
// manager is gone.
struct CRuleManager::CChangeSignal
{
    std::mutex cs;
    std::function<void()> observer;

    void Notify()
    {
        // The observer runs while this mutex is held, so once SetChangeObserver returns, the old
        // observer is no longer running. The mutex is not recursive: an observer must not set
        // another observer or make an edit that notifies again on the same thread.
        std::lock_guard lock(cs);
        if (observer)
            observer();
    }
};

// Empty or zero setup fields fall back to the running process's own values. Nothing is read from
// disk into the tables here; that waits for Load.
CRuleManager::CRuleManager(const CRuleManagerSetup& setup)
    : m_modulePath(setup.modulePath.empty() ? GetModuleFileNameString() : setup.modulePath),
      m_applicationFolder(setup.applicationFolder.empty() ? DefaultApplicationFolder()
                                                          : setup.applicationFolder),
      // The layer's function, not this class's accessor of the member being initialised.
      m_systemFolder(setup.systemFolder.empty() ? ::GetSystemFolder() : setup.systemFolder),
      m_ownPid(setup.ownPid ? setup.ownPid : static_cast<DWORD>(::getpid())),
      m_checksum(GetCheckSum), m_changes(std::make_shared<CChangeSignal>())
{
    // The tables learn their paths now because Load and Save both take the path from the table
    // itself.
    m_rules.SetFile(ApplicationFile(m_applicationFolder, "\\Config\\QVRules.xml"), "Rule");
    m_images.SetFile(ApplicationFile(m_applicationFolder, "\\Config\\QVExecutable.xml"),
                     "Executable");
    if (m_modulePath.size() > 260)
        m_modulePath.resize(260);
    if (m_systemFolder.size() > 260)
        m_systemFolder.resize(260);
}

CRuleManager::~CRuleManager()
{
    // Program files go first, since their lists hold plain pointers to the rules that the next
    // line destroys.
    m_images.RemoveAll(TRUE);
    m_rules.RemoveAll(TRUE);
}

void CRuleManager::SetCertMgr(CCertMgr* certs)
{
    // The pointer is only borrowed and may be null. Observers are told in either case, because a
    // verdict can change when the signers disappear as well as when they arrive.
    m_certs = certs;
    // The lambda captures the shared signal and not this, so a late call from the signer list does
    // not reach a destroyed manager.
    if (certs)
        certs->SetChangeObserver([signal = m_changes] { signal->Notify(); });
    NotifyChanged();
}

void CRuleManager::SetChecksumFunction(ChecksumFunction function)
{
    // The function must not be empty: m_checksum is called without a test, and calling an empty
    // std::function throws.
    m_checksum = std::move(function);
    NotifyChanged();
}

void CRuleManager::SetChangeObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_changes->cs);
    m_changes->observer = std::move(observer);
}

void CRuleManager::NotifyChanged()
{
    m_changes->Notify();
}

bool CRuleManager::IsAnyLockHeldByCaller() const
{
    // Each test concerns the calling thread alone; a lock held by another thread does not make the
    // result true.
    return m_csProcImages.IsOwnedByCurrentThread() || m_csRules.IsOwnedByCurrentThread() ||
           m_cs.IsOwnedByCurrentThread();
}

// ---------------------------------------------------------------- loading and saving

void CRuleManager::Load()
{
    // Rules are loaded before the program files are bound, because BindRules needs the filled rule
    // table to turn a program file's rules into pointers.
    m_rules.Load(m_rules.GetFilePath(), "Rule");
    m_images.Load(m_images.GetFilePath(), "Executable");
    XmlCursor cursor;
    for (CProcessImage* image = m_images.First(cursor); image; image = m_images.Next(cursor))
        image->BindRules(m_rules);

    // The old list is dropped before the file is opened, so a missing or unreadable
    // FileReplace.xml leaves no pending items.
    m_pending.clear();
    CXML xml;
    if (xml.LoadFile(ApplicationFile(m_applicationFolder, "\\Config\\FileReplace.xml")))
    {
        char id[260];
        while (xml.NextElement("FileReplace", id, sizeof id))
        {
            // The id buffer is overwritten by the next NextElement call, so the item is built and
            // read within the same round.
            auto item = std::make_unique<CPendingFile>(id);
            item->ReadXml(xml);
            m_pending.push_back(std::move(item));
        }
    }
    // The tables now match what was read, so a Save straight after a Load writes nothing.
    m_dirty = 0;
    NotifyChanged();
}

BOOL CRuleManager::SaveTable(CXmlCollection& table)
{
    return table.Save();
}

BOOL CRuleManager::Save()
{
    DWORD dirty;
    {
        // Only a snapshot is taken, and m_cs is released before a table is locked. Edits call
        // SetDirty with a table lock held, so keeping m_cs while waiting for a table would reverse
        // their order and could deadlock.
        MV_TRACED_LOCK(m_cs, "m_cs");
        dirty = m_dirty;
    }
    if (!dirty)
        return TRUE;
    DWORD written = 0;
    // Rules are written before program files, against the usual lock order. This cannot deadlock,
    // as the rules lock is released at the end of this block, before the other table is locked.
    if (dirty & RULEMGR_DIRTY_RULES)
    {
        LogDebug(__FILE__, __LINE__, "RuleMgr: Saving rule list.");
        MV_TRACED_LOCK(m_csRules, "m_csRules");
        if (SaveTable(m_rules))
            written |= RULEMGR_DIRTY_RULES;
    }
    if (dirty & RULEMGR_DIRTY_IMAGES)
    {
        LogDebug(__FILE__, __LINE__, "RuleMgr: Saving executable list.");
        MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
        if (SaveTable(m_images))
            written |= RULEMGR_DIRTY_IMAGES;
    }
    // Only what was written is clean; a failed table stays dirty for the next save.
    MV_TRACED_LOCK(m_cs, "m_cs");
    m_dirty &= ~written;
    // TRUE needs every table that was dirty to be written. With dirty = 3, if the rules (2) are
    // written and the program files (1) fail, written is 2, the program files' bit stays set and
    // the result is FALSE.
    return (written & dirty) == dirty;
}

// The edits call this while they still hold their table locks, so the observer runs under those
// locks too, though m_cs is released before it is told.
void CRuleManager::SetDirty(DWORD mask)
{
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        m_dirty |= mask;
    }
    // Every edit marks its table dirty once it took effect: what was judged before it is
    // judged again.
    NotifyChanged();
}

BOOL CRuleManager::IsModified(DWORD mask)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    // One matching bit is enough: with only the rules dirty (2), a mask of 3 gives TRUE and a mask
    // of 1 gives FALSE.
    return (m_dirty & mask) != 0;
}

// ---------------------------------------------------------------- lookups

CProcessImage* CRuleManager::FindImage(const char* path)
{
    // The result points into the table, so the caller must hold m_csProcImages for as long as it
    // uses it. A null path is looked up as an empty one.
    return m_images.Find(CFullName(path ? path : ""));
}

// As with FindImage, the pointer is good only while the caller holds the table's lock, here
// m_csRules.
CRule* CRuleManager::FindRule(const char* name)
{
    return m_rules.Find(CNameID(name ? name : ""));
}

// The answer can be out of date once the lock is released, so a caller that goes on to change the
// table has to look again under its own lock. The checksum is written only when the file is found.
BOOL CRuleManager::FindProcImage(const std::string& path, DWORD* checksum)
{
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = FindImage(path.c_str());
    if (!image)
        return FALSE;
    if (checksum)
        *checksum = image->GetChecksum();
    return TRUE;
}

DWORD CRuleManager::GetProcImage(const CFullName& name, CProcessImage& record)
{
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = m_images.Find(name);
    if (!image)
        return ERROR_NOT_FOUND;
    // The caller gets a copy, so it can go on working with the record after the lock is released.
    record.Copy(*image);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::GetCmdLine(const std::string& path, DWORD index, char* buffer, DWORD size)
{
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = FindImage(path.c_str());
    if (!image)
        return ERROR_NOT_FOUND;
    // Callers can list the lines by counting up from 0: with two command lines, indexes 0 and 1
    // give a line and 2 gives ERROR_NO_MORE_ITEMS.
    if (index >= image->GetCommandLines().size())
        return ERROR_NO_MORE_ITEMS;
    return CopyCut(image->GetCommandLines()[index], buffer, size) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

DWORD CRuleManager::GetImageRule(const std::string& path, DWORD index, char* buffer, DWORD size)
{
    // The rules table is locked as well, because the name is read through a pointer into it and
    // RenameRule changes names under that lock alone.
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = FindImage(path.c_str());
    if (!image)
        return ERROR_NOT_FOUND;
    if (index >= image->GetRules().size())
        return ERROR_NO_MORE_ITEMS;
    const std::string& name = image->GetRules()[index]->GetName();
    // CopyCut would keep room for a NUL and report a cut here. A caller must therefore bound its
    // reading by size: "Block" with a size of 5 fills all five bytes, with a size of 6 it ends in
    // a NUL, and with a size of 4 it is cut and gives ERROR_OUTOFMEMORY.
    if (name.size() == size && buffer)
    {
        // Exactly filling the buffer, without a NUL, still counts as success.
        std::memcpy(buffer, name.data(), name.size());
        return ERROR_SUCCESS;
    }
    return CopyCut(name, buffer, size) ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

BOOL CRuleManager::GetCmdLineMask(const CProcess& process, DWORD* mask)
{
    // A process whose path is unknown cannot be matched to a program file; the mask is left
    // untouched, as it is when the file is not registered.
    if (process.GetFullPath().empty())
        return FALSE;
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = m_images.Find(process.GetName());
    if (!image)
        return FALSE;
    if (mask)
        *mask = image->GetCmdLineMask();
    return TRUE;
}

// Nothing is locked here. The caller must take the returned lock before it touches the table, and
// an id other than the two known ones gives no value.
std::optional<CRuleManager::CListTable> CRuleManager::GetListTable(int listId)
{
    if (listId == LIST_ID_PROGRAM_FILES)
        return CListTable{&m_images, &m_csProcImages};
    if (listId == LIST_ID_RULES)
        return CListTable{&m_rules, &m_csRules};
    return std::nullopt;
}

// ---------------------------------------------------------------- edits

DWORD CRuleManager::AddRule(const char* ruleText)
{
    if (TooLong(ruleText, TEXT_MAX))
        return RefuseTooLong(__LINE__, "RPC_AddRule: Rule info too long!");
    // The text is parsed into a separate object before the lock is taken, so a bad text leaves the
    // table untouched and the lock is held only briefly.
    auto rule = std::make_unique<CRule>("");
    if (!rule->FromString(ruleText) || rule->GetName().empty() ||
        !CRule::ValidateName(rule->GetName()))
        return ERROR_INVALID_PARAMETER;
    MV_TRACED_LOCK(m_csRules, "m_csRules");
    if (m_rules.Find(CNameID(rule->GetName())))
        return ERROR_ALREADY_EXISTS;
    // A count carried in the text is not believed: a new rule has no program file attached yet,
    // and a count above 0 would make RemoveRule refuse it.
    rule->SetUseCount(0);
    // Ownership passes to the table. The duplicate check comes first, so on refusal the unique_ptr
    // still frees the rule.
    m_rules.Add(rule.release());
    SetDirty(RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::AddProcImage(const char* imageText, DWORD* checksum)
{
    if (TooLong(imageText, TEXT_MAX))
        return RefuseTooLong(__LINE__, "AddProcImage: Image info too long!");
    auto image = std::make_unique<CProcessImage>("");
    image->FromString(imageText);
    if (!image->GetName().IsValidPath())
    {
        LogError(__FILE__, __LINE__, "AddProcImage: Invalid file image format: %s", imageText);
        return ERROR_INVALID_PARAMETER;
    }
    // An early exit that spares reading the whole file when it is already registered. It does not
    // settle the matter, since the lock is released again before the checksum is computed.
    if (FindProcImage(image->GetFullPath()))
        return ERROR_ALREADY_EXISTS;
    // The checksum is read before the table is locked: it reads the whole file.
    DWORD sum = 0;
    const DWORD ret = m_checksum(image->GetFullPath().c_str(), &sum);
    if (ret)
    {
        LogError(__FILE__, __LINE__,
                 "RPC_AddProcImage: GetCheckSum() failed. ret=%lu, error=%lu, image='%s'",
                 static_cast<unsigned long>(ret), static_cast<unsigned long>(GetLastError()),
                 image->GetFullPath().c_str());
        return ret;
    }
    // The computed sum is set after parsing, so it replaces whatever checksum the text may have
    // given.
    image->SetChecksum(sum);
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    if (m_images.Find(image->GetName()))
        return ERROR_ALREADY_EXISTS; // registered meanwhile
    m_images.Add(image.release());
    if (checksum)
        *checksum = sum;
    SetDirty(RULEMGR_DIRTY_IMAGES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::AddCmdLineToImage(const char* commandLine, const char* imagePath)
{
    LogDebug(__FILE__, __LINE__, "RPC_AddCmdLineToImage: CmdLine=%s, Image=%s",
             commandLine ? commandLine : "(null)", imagePath ? imagePath : "(null)");
    if (TooLong(commandLine, RULEMGR_CMDLINE_MAX))
        return RefuseTooLong(__LINE__, "RPC_AddCmdLineToImage: Command line too long!");
    if (TooLong(imagePath, 260))
        return RefuseTooLong(__LINE__, "RPC_AddCmdLineToImage: Image path too long!");
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = FindImage(imagePath);
    if (!image)
        return ERROR_NOT_FOUND;
    // Lines are accepted only where the listed-only bit is set: a mask of 1 or 3 passes, while 0
    // or 2 is refused.
    if (!(image->GetCmdLineMask() & CMDLINE_MASK_LISTED_ONLY))
        return ERROR_INVALID_PARAMETER;
    image->CommandLines().emplace_back(commandLine);
    SetDirty(RULEMGR_DIRTY_IMAGES);
    return ERROR_SUCCESS;
}

// The length checks shared by the procedures that name a rule and a program file.
DWORD CRuleManager::CheckRuleAndImageArgs(const char* procedure, const char* ruleName,
                                          const char* imagePath)
{
    // The procedure name is passed in so that the log shows which edit refused the argument.
    if (TooLong(ruleName, RULE_NAME_MAX))
    {
        LogError(__FILE__, __LINE__, "%s: Rule name too long!", procedure);
        return ERROR_INVALID_PARAMETER;
    }
    if (TooLong(imagePath, PATH_MAX_CHARS))
    {
        LogError(__FILE__, __LINE__, "%s: Image path too long!", procedure);
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Under both table locks: the program file and a rule of its own (not a global one).
DWORD CRuleManager::FindImageAndOwnRule(const char* ruleName, const char* imagePath,
                                        CProcessImage*& image, CRule*& rule)
{
    // The two references may be filled in even when the result is an error, so callers use them
    // only after ERROR_SUCCESS.
    image = FindImage(imagePath);
    if (!image)
        return ERROR_NOT_FOUND;
    rule = FindRule(ruleName);
    if (!rule)
        return ERROR_NOT_FOUND;
    // A rule for all processes is not tied to single program files, so it can be neither attached
    // nor detached through this path.
    return rule->GetAllProcesses() ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

DWORD CRuleManager::AddRuleToImage(const char* ruleName, const char* imagePath)
{
    if (const DWORD refused = CheckRuleAndImageArgs("RPC_AddRuleToImage", ruleName, imagePath))
        return refused;
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = nullptr;
    CRule* rule = nullptr;
    if (const DWORD missing = FindImageAndOwnRule(ruleName, imagePath, image, rule))
        return missing;
    // Comparing pointers is enough, because attached rules are the table's own objects. Without
    // this check a second entry would raise the use count twice for one program file.
    for (CRule* attached : image->GetRules())
        if (attached == rule)
            return ERROR_ALREADY_EXISTS;
    // The list entry and the use count must change together, since RemoveRule relies on the count
    // to tell whether the rule is still in use.
    image->Rules().push_back(rule);
    rule->AddUse();
    if (EqualNoCase(rule->GetName(), QUARANTINE_RULE_NAME))
        image->SetQuarantineTime();
    // Both tables changed: the program file has a new list entry and the rule a new use count.
    SetDirty(RULEMGR_DIRTY_IMAGES | RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::RemoveCmdLineFromImage(const char* imagePath)
{
    LogDebug(__FILE__, __LINE__, "RPC_RemoveCmdLineFromImage: Image=%s",
             imagePath ? imagePath : "(null)");
    if (TooLong(imagePath, PATH_MAX_CHARS))
        return RefuseTooLong(__LINE__, "RPC_RemoveCmdLineFromImage: Image path too long!");
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = FindImage(imagePath);
    if (!image)
        return ERROR_NOT_FOUND;
    if (!(image->GetCmdLineMask() & CMDLINE_MASK_LISTED_ONLY))
    {
        LogError(__FILE__, __LINE__,
                 "RPC_RemoveCmdLineFromImage: Command line is not masked on this object!");
        return ERROR_INVALID_PARAMETER;
    }
    // All command lines go at once, not a single one. The mask is left alone, so the file still
    // accepts only listed lines.
    image->CommandLines().clear();
    SetDirty(RULEMGR_DIRTY_IMAGES | RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

// Works under both table locks, held by the caller. Use counts are not adjusted, which is fine
// only because the rule is about to be destroyed.
void CRuleManager::DropRuleReferences(CRule* rule)
{
    XmlCursor cursor;
    for (CProcessImage* image = m_images.First(cursor); image; image = m_images.Next(cursor))
    {
        auto& rules = image->Rules();
        // std::remove moves the kept pointers forward and erase cuts off the rest: [A, rule, B]
        // becomes [A, B]. A list without the rule stays as it is.
        rules.erase(std::remove(rules.begin(), rules.end(), rule), rules.end());
    }
}

DWORD CRuleManager::RemoveRule(const char* ruleName)
{
    if (TooLong(ruleName, RULE_NAME_MAX))
        return RefuseTooLong(__LINE__, "RPC_RemoveRule: Rule name too long!");
    // The program files are searched for references too: the table order is kept.
    RULEMGR_LOCK_TABLES();
    CRule* rule = FindRule(ruleName);
    if (!rule)
        return ERROR_NOT_FOUND;
    // A rule of its own with a use count of 1 or more is refused. A rule for all processes passes
    // whatever its count, and it may still be attached somewhere, because UpdateRule can make an
    // attached rule global without detaching it.
    if (!rule->GetAllProcesses() && rule->GetUseCount() > 0)
        return RULEMGR_ERROR_IN_USE;
    // No program file may keep a pointer to the destroyed rule.
    DropRuleReferences(rule);
    // TRUE destroys the rule, so the pointer must not be used after this line.
    m_rules.Remove(rule->GetKey(), TRUE);
    SetDirty(RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::RemoveProcImage(const char* imagePath)
{
    if (TooLong(imagePath, PATH_MAX_CHARS))
        return RefuseTooLong(__LINE__, "RPC_RemoveProcImage: Image path too long!");
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = FindImage(imagePath);
    if (!image)
        return ERROR_NOT_FOUND;
    // Each attached rule loses one user: a count of 3 becomes 2. Skipping this would leave the
    // count too high, and RemoveRule would go on refusing a rule that nothing uses.
    for (CRule* rule : image->GetRules())
        rule->SetUseCount(rule->GetUseCount() - 1);
    // Only the pointers are dropped; the rules belong to m_rules and stay there.
    image->Rules().clear();
    m_images.Remove(image->GetKey(), TRUE);
    SetDirty(RULEMGR_DIRTY_IMAGES | RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::RemoveRuleFromImage(const char* ruleName, const char* imagePath)
{
    LogUser(__FILE__, __LINE__, "RPC_RemoveRuleFromImage: RuleName=%s, Image=%s",
            ruleName ? ruleName : "(null)", imagePath ? imagePath : "(null)");
    if (const DWORD refused = CheckRuleAndImageArgs("RPC_RemoveRuleFromImage", ruleName, imagePath))
        return refused;
    RULEMGR_LOCK_TABLES();
    CProcessImage* image = nullptr;
    CRule* rule = nullptr;
    if (const DWORD missing = FindImageAndOwnRule(ruleName, imagePath, image, rule))
        return missing;
    auto& rules = image->Rules();
    // The iterator moves on only when nothing was erased, because erase already returns the next
    // entry. The count falls once for each entry removed, so a rule that was not attached keeps
    // its count and the call still succeeds.
    for (auto it = rules.begin(); it != rules.end();)
    {
        if (*it == rule)
        {
            rule->SetUseCount(rule->GetUseCount() - 1);
            it = rules.erase(it);
        }
        else
            ++it;
    }
    SetDirty(RULEMGR_DIRTY_IMAGES | RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::UpdateImage(const char* imageText)
{
    LogDebug(__FILE__, __LINE__, "RPC_UpdateImage: ImageInfo=%s", imageText ? imageText : "(null)");
    if (TooLong(imageText, TEXT_MAX + 1))
        return RefuseTooLong(__LINE__, "RPC_UpdateImage: Image name too long!");
    // Parsed on the stack before locking, so the lock covers only the lookup and the copy.
    CProcessImage parsed("");
    parsed.FromString(imageText);
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = m_images.Find(parsed.GetName());
    if (!image)
        return ERROR_NOT_FOUND;
    // The key keeps its bucket: the path can differ only in letter case.
    image->Copy(parsed);
    SetDirty(RULEMGR_DIRTY_IMAGES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::UpdateChecksum(const char* imagePath, DWORD* checksum)
{
    if (TooLong(imagePath, 260))
        return RefuseTooLong(__LINE__, "RPC_UpdateChecksum: Image name too long!");
    // Unlike AddProcImage, this holds the lock while the file is read, which keeps the image
    // pointer good throughout. Other users of the table wait for as long as the checksum takes.
    MV_TRACED_LOCK(m_csProcImages, "m_csProcImages");
    CProcessImage* image = FindImage(imagePath);
    if (!image)
        return ERROR_NOT_FOUND;
    DWORD sum = 0;
    const DWORD ret = m_checksum(image->GetFullPath().c_str(), &sum);
    // On failure the stored checksum stays as it was and nothing is marked dirty.
    if (ret)
    {
        LogError(__FILE__, __LINE__, "RPC_UpdateImage: GetCheckSum() failed. error=%lu",
                 static_cast<unsigned long>(ret));
        return ret;
    }
    image->SetChecksum(sum);
    if (checksum)
        *checksum = sum;
    SetDirty(RULEMGR_DIRTY_IMAGES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::UpdateRule(const char* ruleText)
{
    if (TooLong(ruleText, TEXT_MAX))
        return RefuseTooLong(__LINE__, "RPC_UpdateRule: Rule name too long!");
    CRule parsed("");
    if (!parsed.FromString(ruleText))
        return ERROR_INVALID_PARAMETER;
    MV_TRACED_LOCK(m_csRules, "m_csRules");
    CRule* rule = m_rules.Find(CNameID(parsed.GetName()));
    if (!rule)
        return ERROR_NOT_FOUND;
    // Fields are copied one by one so that the name and the use count stay the table's own. The
    // object also stays in place, because program files hold pointers to it.
    rule->SetDescription(parsed.GetDescription());
    rule->SetType(parsed.GetType());
    rule->SetBlockAction(parsed.GetBlockAction());
    rule->SetAllProcesses(parsed.GetAllProcesses());
    rule->SetUserMask(parsed.GetUserMask());
    rule->SetUsers(parsed.GetUsers());
    SetDirty(RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}

DWORD CRuleManager::RenameRule(const char* oldName, const char* newName)
{
    if (TooLong(oldName, RULE_NAME_MAX) || TooLong(newName, RULE_NAME_MAX))
        return RefuseTooLong(__LINE__, "RPC_RenameRule: Rule name too long!");
    // The name a rule may not have (empty, a forbidden or control character) is refused
    // here as it is when the rule is added.
    const CNameID name(newName);
    // Checked before the lock and the lookup, so a forbidden new name is reported even when the
    // old rule does not exist.
    if (!CRule::ValidateName(name.GetName()))
        return ERROR_INVALID_PARAMETER;
    MV_TRACED_LOCK(m_csRules, "m_csRules");
    CRule* rule = FindRule(oldName);
    if (!rule)
        return ERROR_NOT_FOUND;
    // A name that another rule holds would make one of the two unreachable.
    CRule* holder = m_rules.Find(name);
    // Finding the rule itself is no conflict, so renaming a rule to the name it already has goes
    // through.
    if (holder && holder != rule)
        return ERROR_ALREADY_EXISTS;
    // Out of the table without being destroyed, renamed, and filed under the new name;
    // every other field and the program files' references stay as they are.
    m_rules.Remove(rule->GetKey(), FALSE);
    // The rule is filed by its name, so the name may change only while the rule is out of the
    // table; otherwise it could sit in the old name's bucket and not be found. The lock hides the
    // moment in which it is missing.
    rule->SetName(name);
    m_rules.Add(rule);
    SetDirty(RULEMGR_DIRTY_RULES);
    return ERROR_SUCCESS;
}
