// A rule: a named verdict (Allow, or Block with suspend or terminate) that program files
// refer to by name, optionally limited to a list of users.
#pragma once

#include "common/model/NameID.h"
#include "common/model/QVObject.h"

#include <string>
#include <vector>

class CProcess;

constexpr int RULE_TYPE_ALLOW = 0;
constexpr int RULE_TYPE_BLOCK = 1;
constexpr int RULE_ACTION_NONE = 0;
constexpr int RULE_ACTION_SUSPEND = 1;
constexpr int RULE_ACTION_TERMINATE = 2;
constexpr int RULE_NAME_MAX = 32;

class CRule : public CQVObject, public IHashValue
{
  public:
    explicit CRule(const char* name);
    CRule(const CRule& other);
    CRule& operator=(const CRule& other);
    ~CRule() override = default;
    // Every field, the use count and the user list included.
    void Copy(const CRule& other);

    const std::string& GetName() const { return m_name.GetName(); }
    // Only while the rule is out of its table: the table files a rule by its name.
    void SetName(const CNameID& name) { m_name = name; }
    int GetType() const { return m_type; }
    // "Block" for any type but 0, else "Allow".
    const char* GetTypeName() const { return m_type != RULE_TYPE_ALLOW ? "Block" : "Allow"; }
    // 0 sets the action to none; 1 sets it to suspend when it was none; other types are
    // refused (FALSE) and change nothing.
    BOOL SetType(int type);
    int GetBlockAction() const { return m_blockAction; }
    // The action as given, then made consistent with the type.
    void SetBlockAction(int action);
    BOOL GetAllProcesses() const { return m_allProcesses; }
    void SetAllProcesses(BOOL all) { m_allProcesses = all ? 1 : 0; }
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(const std::string& description) { m_description = description; }
    int GetUseCount() const { return m_useCount; }
    void SetUseCount(int count) { m_useCount = count; }
    void AddUse() { ++m_useCount; }
    BOOL GetUserMask() const { return m_userMask; }
    void SetUserMask(BOOL mask) { m_userMask = mask ? 1 : 0; }
    const std::vector<std::string>& GetUsers() const { return m_users; }
    void SetUsers(const std::vector<std::string>& users) { m_users = users; }

    // The rule record text: name, type, action, all processes, description, users joined
    // by commas, an empty field, "0", user mask. FALSE (and no text) when the name, the
    // description or a user name holds a tab or a line break.
    BOOL ToString(std::string& text) const override;
    // Reads a rule record text (its first 1023 characters). FALSE, with the record
    // unchanged, when a field holds a vertical tab, a line break or a NUL.
    BOOL FromString(std::string_view text);

    // Whether a name may be used for a rule; the message for the user in *message.
    static BOOL ValidateName(const std::string& name, std::string* message = nullptr);
    // TRUE without a user mask; else only for a process of one of the listed users
    // ("/User" in *reason otherwise).
    BOOL MatchUser(const CProcess& process, std::string* reason = nullptr) const;

    // IXmlObj / IHashValue
    IXmlObj* Clone() const override { return new CRule(*this); }
    std::string GetXmlID() const override { return GetName(); }
    BOOL WriteXml(CXML& xml) const override;
    BOOL ReadXml(CXML& xml) override;
    void Delete() override { delete this; }
    const IHashKey& GetKey() const override { return m_name; }

  private:
    CNameID m_name;
    std::string m_description;
    int m_type = RULE_TYPE_ALLOW;
    int m_blockAction = RULE_ACTION_NONE;
    BOOL m_allProcesses = 0;
    int m_useCount = 0;
    BOOL m_userMask = 0;
    std::vector<std::string> m_users;
};
