// A registered program file: its path, the checksum it was registered with, its
// command-line checking and the rules bound to it.
#pragma once

#include "common/model/FullName.h"
#include "common/model/QVObject.h"

#include <string>
#include <string_view>
#include <vector>

class CHashTable;
class CRule;

class CProcessImage : public CQVObject, public IHashValue
{
  public:
    explicit CProcessImage(const char* fullPath);
    // The path as text (not normalised again), the checksum, the flags, the command-line
    // mask and the quarantine time; never the command lines or rules.
    CProcessImage(const CProcessImage& other);
    CProcessImage& operator=(const CProcessImage& other) = delete;
    ~CProcessImage() override = default;
    void Copy(const CProcessImage& other);

    const CFullName& GetName() const { return m_path; }
    std::string GetFileName() const { return m_path.GetFileName(); }
    const std::string& GetFullPath() const { return m_path.GetPath(); }
    const std::string& GetFullPath(size_t* length) const;
    void SetFullPath(std::string_view path) { m_path.SetPath(path); }

    DWORD GetChecksum() const { return m_checksum; }
    void SetChecksum(DWORD checksum) { m_checksum = checksum; }
    BOOL GetValidChecksum() const { return m_validChecksum; }
    void SetValidChecksum(BOOL valid) { m_validChecksum = valid; }
    BOOL GetAllowInvalidChecksum() const { return m_allowInvalidChecksum; }
    void SetAllowInvalidChecksum(BOOL allow) { m_allowInvalidChecksum = allow; }
    DWORD GetCmdLineMask() const { return m_cmdLineMask; }
    void SetCmdLineMask(DWORD mask) { m_cmdLineMask = mask; }
    const std::vector<std::string>& GetCommandLines() const { return m_commandLines; }
    std::vector<std::string>& CommandLines() { return m_commandLines; }
    const std::vector<std::string>& GetRuleNames() const { return m_ruleNames; }
    std::vector<std::string>& RuleNames() { return m_ruleNames; }
    const std::vector<CRule*>& GetRules() const { return m_rules; }
    std::vector<CRule*>& Rules() { return m_rules; }
    const std::string& GetRuleListText() const { return m_ruleListText; }
    // Rebuilds the rule list text from the bound rules (the first three names joined by
    // ", ", then ", ..." when there are more) and returns it.
    const std::string& GetRuleSummary();
    // The console shows why a file's rules could not be read in place of the names.
    void SetRuleListText(const std::string& text) { m_ruleListText = text; }
    const FILETIME& GetQuarantineTime() const { return m_quarantineTime; }
    void SetQuarantineTime(const FILETIME& time) { m_quarantineTime = time; }
    // The current local time.
    void SetQuarantineTime();

    // The program-file record text: path, checksum, valid flag, allow-invalid flag,
    // command-line mask and quarantine time, each ended by a tab, then a vertical tab.
    // A program file whose path holds a tab or a line break is refused (FALSE, no text).
    BOOL ToString(std::string& text) const override;
    // Reads a program-file record text; *used receives the characters read, up to and
    // including the vertical tab when there is one. Always TRUE.
    BOOL FromString(std::string_view text, size_t* used = nullptr);

    // Binds the stored rule names to the rules of the table (unknown names are dropped),
    // raises their use counts and builds the display text of the first three.
    void BindRules(const CHashTable& rules);

    // IXmlObj / IHashValue
    IXmlObj* Clone() const override { return new CProcessImage(*this); }
    std::string GetXmlID() const override { return GetFullPath(); }
    BOOL WriteXml(CXML& xml) const override;
    BOOL ReadXml(CXML& xml) override;
    void Delete() override { delete this; }
    const IHashKey& GetKey() const override { return m_path; }

  protected:
    // The program-file part of a record text, the path written with record breaks
    // replaced (a process record must not be dropped for its path).
    void AppendImageText(std::string& text) const;
    // Reads field elements up to "END_OF_IMAGE" or "END_RULES".
    void ReadImageFields(CXML& xml);

  private:
    CFullName m_path;
    DWORD m_checksum = 0;
    BOOL m_validChecksum = 1;
    BOOL m_allowInvalidChecksum = 0;
    DWORD m_cmdLineMask = 0;
    std::vector<std::string> m_commandLines;
    std::vector<std::string> m_ruleNames;
    std::vector<CRule*> m_rules;
    std::string m_ruleListText;
    FILETIME m_quarantineTime{};
};
