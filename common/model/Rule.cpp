/*
 * Implements a rule's verdict and user limit, with its record text and XML forms. SetType and
 * SetBlockAction keep type and action consistent: Allow has no action, and Block gets suspend if
 * it has none. FromString goes through both setters, so their order matters there. MatchUser tests
 * a process only against the user list; the verdict itself is left to the caller.
 */
#include "common/model/Rule.h"

#include "common/collections/XML.h"
#include "common/model/Process.h"
#include "common/model/RecordText.h"
#include "common/util/StringUtil.h"
#include "platform/base/Strings.h"

#include <cstdio>

namespace
{
// ValidateName both searches for these characters and shows them in its message, so an addition
// here reaches both.
constexpr const char kForbiddenNameChars[] = "\\/:*?\"<>|[]";
constexpr size_t kRuleTextMax = 1023;
} // namespace

CRule::CRule(const char* name) : m_name(name ? name : "") {}

CRule::CRule(const CRule& other) : CQVObject(), IHashValue()
{
    Copy(other);
}

CRule& CRule::operator=(const CRule& other)
{
    Copy(other);
    return *this;
}

void CRule::Copy(const CRule& other)
{
    if (this == &other)
        return;
    m_name = other.m_name;
    m_description = other.m_description;
    m_type = other.m_type;
    m_blockAction = other.m_blockAction;
    m_allProcesses = other.m_allProcesses;
    m_useCount = other.m_useCount;
    m_userMask = other.m_userMask;
    m_users = other.m_users;
}

BOOL CRule::SetType(int type)
{
    if (type == RULE_TYPE_ALLOW)
        m_blockAction = RULE_ACTION_NONE;
    else if (type == RULE_TYPE_BLOCK)
    {
        // Only a missing action is filled in, so a rule already set to terminate stays so when
        // Block is set again.
        if (m_blockAction == RULE_ACTION_NONE)
            m_blockAction = RULE_ACTION_SUSPEND;
    }
    else
        return FALSE;
    m_type = type;
    return TRUE;
}

void CRule::SetBlockAction(int action)
{
    m_blockAction = action;
    // Running the type through SetType again corrects the action just stored: 2 on an Allow rule
    // ends as 0, and 0 on a Block rule ends as 1.
    SetType(m_type);
}

BOOL CRule::ToString(std::string& text) const
{
    text.clear();
    bool broken = HasRecordBreak(GetName()) || HasRecordBreak(m_description);
    std::string users;
    for (const std::string& user : m_users)
    {
        broken = broken || HasRecordBreak(user);
        if (!users.empty())
            users += ',';
        users += user;
    }
    if (broken)
        return FALSE;
    // Three 32-bit numbers of at most 11 characters, four tabs and the final NUL need 38 bytes, so
    // 64 is enough.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%d\t%d\t%d\t", m_type, m_blockAction, m_allProcesses);
    // The user mask must land in field 8, where FromString looks for it. An Allow rule R with
    // nothing else set gives "R\t0\t0\t0\t\t\t\t0\t0".
    text =
        GetName() + numbers + m_description + "\t" + users + "\t\t0\t" + std::to_string(m_userMask);
    return TRUE;
}

BOOL CRule::FromString(std::string_view text)
{
    text = text.substr(0, kRuleTextMax);
    std::vector<std::string_view> fields = SplitFields(text, '\t');
    // A tab separates fields; any other break inside one would split the record further
    // down the line (a log line, a list row), so such a text is refused whole.
    for (size_t i : {size_t(0), size_t(4), size_t(5)})
        if (i < fields.size() && HasRecordBreak(fields[i]))
            return FALSE;
    // Assignment starts only after the three text fields have passed, which is what leaves a
    // refused record unchanged.
    for (size_t i = 0; i < fields.size(); ++i)
    {
        std::string_view f = fields[i];
        switch (i)
        {
        case 0:
            m_name.SetUntrimmed(f);
            break;
        case 1:
            // Type has to be applied before action. For "1" and "2" on a new rule this gives
            // suspend, then terminate; the other way round the action would be reset to none and
            // end as suspend.
            SetType(ReadDecimal(f));
            break;
        case 2:
            SetBlockAction(ReadDecimal(f));
            break;
        case 3:
            m_allProcesses = ReadDecimal(f) != 0;
            break;
        case 4:
            m_description = f;
            break;
        case 5:
            SplitString(std::string(f), m_users, ',');
            break;
        case 8:
            m_userMask = ReadDecimal(f) != 0;
            break;
        default:
            break;
        }
    }
    return TRUE;
}

BOOL CRule::ValidateName(const std::string& name, std::string* message)
{
    auto fail = [message](const std::string& text)
    {
        if (message)
            *message = text;
        return FALSE;
    };
    if (name.empty())
        return fail("A rule name cannot be empty.");
    if (name.find_first_of(kForbiddenNameChars) != std::string::npos)
        return fail(std::string("A rule name cannot contain any of the following characters:\n") +
                    kForbiddenNameChars);
    // The limit is in UTF-8 characters, not bytes: 32 two-byte letters take 64 bytes and still
    // pass.
    if (CharacterCount(name) > RULE_NAME_MAX)
        return fail("A rule name cannot be longer than " + std::to_string(RULE_NAME_MAX) +
                    " characters.");
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
    // non-ASCII names would be refused as control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return fail(
                "A rule name cannot contain tabs, line breaks or other control characters.");
    return TRUE;
}

BOOL CRule::MatchUser(const CProcess& process, std::string* reason) const
{
    if (!m_userMask)
        return TRUE;
    const std::string& user = process.GetUser();
    // A process with no user name never matches, even if the list holds an empty entry. Names are
    // compared exactly, case included.
    if (!user.empty())
        for (const std::string& listed : m_users)
            if (listed == user)
                return TRUE;
    if (reason)
        *reason = REASON_USER;
    return FALSE;
}

BOOL CRule::WriteXml(CXML& xml) const
{
    xml.AddField("TYPE", m_type != RULE_TYPE_ALLOW ? "Block" : "Allow");
    // Written after TYPE because ReadXml applies fields as they come: a later TYPE of Allow would
    // clear the action, while this order lets the saved action replace the default suspend.
    if (m_type == RULE_TYPE_BLOCK)
        xml.AddField("BLOCKACTION",
                     m_blockAction == RULE_ACTION_TERMINATE ? "TERMINATE" : "SUSPEND");
    xml.AddField("ALLPROCESSES", m_allProcesses ? "YES" : "NO");
    xml.AddField("DESCRIPTION", m_description.c_str());
    // The command-line section is always empty and MASKCMDLINE always "NO"; ReadXml ignores these
    // keys, as it does the user list markers.
    xml.AddField("BEGIN_CMDLINE", nullptr);
    xml.AddField("END_CMDLINE", nullptr);
    xml.AddField("BEGIN_USERLIST", nullptr);
    for (const std::string& user : m_users)
        xml.AddField("USERNAME", user.c_str());
    xml.AddField("END_USERLIST", nullptr);
    xml.AddField("MASKCMDLINE", "NO");
    xml.AddField("MASKUSER", m_userMask ? "YES" : "NO");
    return TRUE;
}

BOOL CRule::ReadXml(CXML& xml)
{
    // Users are appended one by one below, so the old list must go first. Other fields keep their
    // values when their key is absent.
    m_users.clear();
    std::string key;
    std::string text;
    while (xml.NextField(key, text))
    {
        // Any text other than "Allow", in whatever case, reads as Block.
        if (key == "TYPE")
            SetType(EqualNoCase(text, "Allow") ? RULE_TYPE_ALLOW : RULE_TYPE_BLOCK);
        else if (key == "BLOCKACTION")
        {
            m_blockAction = text == "SUSPEND"     ? RULE_ACTION_SUSPEND
                            : text == "TERMINATE" ? RULE_ACTION_TERMINATE
                                                  : RULE_ACTION_NONE;
        }
        else if (key == "ALLPROCESSES")
            m_allProcesses = EqualNoCase(text, "YES");
        else if (key == "MASKUSER")
            m_userMask = EqualNoCase(text, "YES");
        else if (key == "DESCRIPTION")
        {
            // Our own file, possibly edited by hand: a break would split the rule text.
            ReplaceRecordBreaks(text);
            m_description = text;
        }
        else if (key == "USERNAME")
        {
            // A break left in a user name would make ToString refuse the whole rule.
            ReplaceRecordBreaks(text);
            m_users.push_back(text);
        }
    }
    return TRUE;
}
