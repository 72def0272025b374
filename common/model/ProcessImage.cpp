/*
 * Keeps one program file's registration and converts it between a tab-separated record text and
 * XML fields. Rules arrive in two steps: ReadImageFields collects their names, then BindRules
 * looks the names up in a rule table and swaps them for pointers. WriteXml saves both bound rules
 * and names still waiting, so a record can be saved before or after binding. The record text
 * carries neither rules nor command lines.
 */
#include "common/model/ProcessImage.h"

#include "common/collections/HashTable.h"
#include "common/collections/XML.h"
#include "common/log/Log.h"
#include "common/model/NameID.h"
#include "common/model/RecordText.h"
#include "common/model/Rule.h"
#include "platform/base/Clock.h"

#include <typeinfo>

CProcessImage::CProcessImage(const char* fullPath) : m_path(fullPath ? fullPath : "") {}

CProcessImage::CProcessImage(const CProcessImage& other) : CQVObject(), IHashValue()
{
    Copy(other);
}

// Leaves the target's command lines, rule names, bound rules and list text as they were. A
// copy-constructed object, and so a Clone, therefore starts with none of them.
void CProcessImage::Copy(const CProcessImage& other)
{
    if (this == &other)
        return;
    m_path.Assign(other.m_path);
    m_checksum = other.m_checksum;
    m_validChecksum = other.m_validChecksum;
    m_allowInvalidChecksum = other.m_allowInvalidChecksum;
    m_cmdLineMask = other.m_cmdLineMask;
    m_quarantineTime = other.m_quarantineTime;
}

const std::string& CProcessImage::GetFullPath(size_t* length) const
{
    if (length)
        *length = m_path.GetLength();
    return m_path.GetPath();
}

void CProcessImage::SetQuarantineTime()
{
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    // The stored time is local, not UTC, so compare it only with other local times.
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    m_quarantineTime = local;
}

void CProcessImage::AppendImageText(std::string& text) const
{
    // Works on a copy, because the replacement edits in place and the stored path is also the hash
    // key.
    std::string path = GetFullPath();
    ReplaceRecordBreaks(path);
    text += path;
    text += '\t';
    for (DWORD v : {m_checksum, static_cast<DWORD>(m_validChecksum),
                    static_cast<DWORD>(m_allowInvalidChecksum), m_cmdLineMask})
    {
        // Values go out as signed 32-bit numbers: a checksum of 0xFFFFFFFF becomes "-1", which
        // ReadDecimal turns back into the same bits.
        text += SignedDecimal(v);
        text += '\t';
    }
    text += FileTimeField(m_quarantineTime);
    text += '\t';
    text += '\v';
}

BOOL CProcessImage::ToString(std::string& text) const
{
    text.clear();
    // The check has to come before AppendImageText, which would turn the breaks into blanks and so
    // write another path.
    if (HasRecordBreak(GetFullPath()))
    {
        // A registered program file is named by its exact path: a changed path would be
        // another file, so the record is not sent at all.
        LogWarning(__FILE__, __LINE__, "Program file path with a tab or line break refused: %s",
                   LoggableText(GetFullPath()).c_str());
        return FALSE;
    }
    AppendImageText(text);
    return TRUE;
}

BOOL CProcessImage::FromString(std::string_view text, size_t* used)
{
    size_t pos = 0;
    for (int field = 0; field <= 5; ++field)
    {
        // A vertical tab where a field should start ends the record early; the fields not reached
        // keep their present values.
        if (pos < text.size() && text[pos] == '\v')
        {
            ++pos;
            break;
        }
        // A field counts only with its closing tab. Without one, reading stops and pos stays at
        // the start of that field, so *used excludes it.
        size_t tab = text.find('\t', pos);
        if (tab == std::string_view::npos)
            break;
        std::string_view value = text.substr(pos, tab - pos);
        switch (field)
        {
        case 0:
            m_path.SetPath(value);
            break;
        case 1:
            m_checksum = static_cast<DWORD>(ReadDecimal(value));
            break;
        case 2:
            m_validChecksum = ReadDecimal(value) != 0;
            break;
        case 3:
            m_allowInvalidChecksum = ReadDecimal(value) != 0;
            break;
        case 4:
            m_cmdLineMask = static_cast<DWORD>(ReadDecimal(value));
            break;
        case 5:
            if (!ReadFileTimeField(value, m_quarantineTime))
            {
                // Reading ends at the start of this field.
                m_quarantineTime = FILETIME{};
                if (used)
                    *used = pos;
                return TRUE;
            }
            break;
        }
        pos = tab + 1;
        // After the sixth field the loop ends without another pass through the check at its top,
        // so the closing vertical tab is consumed here.
        if (field == 5 && pos < text.size() && text[pos] == '\v')
            ++pos;
    }
    if (used)
        *used = pos;
    return TRUE;
}

void CProcessImage::BindRules(const CHashTable& rules)
{
    // The names are used up by the end of this method, so they must be filled in again before
    // another call; otherwise that call leaves no rules bound.
    m_rules.clear();
    m_ruleListText.clear();
    for (size_t i = 0; i < m_ruleNames.size(); ++i)
    {
        CNameID key(m_ruleNames[i]);
        // The cast gives null both for a name that is not found and for a table item that is not a
        // CRule; either is skipped.
        CRule* rule = dynamic_cast<CRule*>(rules.Lookup(key));
        if (!rule)
            continue;
        // The pointer is borrowed: this class does not delete it, so the rule must outlive its
        // entry here.
        m_rules.push_back(rule);
        rule->AddUse();
        // The limit counts positions in the stored names, unknown ones included: for A, X, B, C
        // with X unknown, the text is "A, B, ...".
        if (i < 3)
        {
            if (!m_ruleListText.empty())
                m_ruleListText += ", ";
            m_ruleListText += rule->GetName();
        }
    }
    if (!m_ruleListText.empty() && m_ruleNames.size() > 3)
        m_ruleListText += ", ...";
    m_ruleNames.clear();
}

const std::string& CProcessImage::GetRuleSummary()
{
    // Callers can change the list through Rules(), so the text is built afresh; this also replaces
    // any text put there by SetRuleListText.
    m_ruleListText.clear();
    for (size_t i = 0; i < m_rules.size() && i < 3; ++i)
    {
        if (i > 0)
            m_ruleListText += ", ";
        m_ruleListText += m_rules[i]->GetName();
    }
    if (m_rules.size() > 3)
        m_ruleListText += ", ...";
    return m_ruleListText;
}

BOOL CProcessImage::WriteXml(CXML& xml) const
{
    // Only a derived type writes its path as a field; for a plain program file the same path is
    // available from GetXmlID.
    if (typeid(*this) != typeid(CProcessImage))
        xml.AddField("FULLNAME", GetFullPath().c_str());
    xml.AddField("CHECKSUM", SignedDecimal(m_checksum).c_str());
    xml.AddField("VALID_CHK", SignedDecimal(static_cast<DWORD>(m_validChecksum)).c_str());
    xml.AddField("ALLOW_INV_CHK",
                 SignedDecimal(static_cast<DWORD>(m_allowInvalidChecksum)).c_str());
    xml.AddField("MASK_CMDLINE", SignedDecimal(m_cmdLineMask).c_str());
    for (const CRule* rule : m_rules)
        xml.AddField("RULE", rule->GetName().c_str());
    // Names not bound yet (a record read but never bound) are kept, not lost on saving.
    for (const std::string& name : m_ruleNames)
        xml.AddField("RULE", name.c_str());
    for (const std::string& line : m_commandLines)
        xml.AddField("CMDLINE", line.c_str());
    // A zero high part stands for no quarantine. It covers only the first 2^32 ticks of 100 ns,
    // about 429 seconds from the start of 1601, so no present-day time is lost.
    if (m_quarantineTime.dwHighDateTime != 0)
        xml.AddField("QUARANTINED", FileTimeField(m_quarantineTime).c_str());
    xml.AddField("END_OF_IMAGE", nullptr);
    return TRUE;
}

void CProcessImage::ReadImageFields(CXML& xml)
{
    std::string_view key;
    std::string_view text;
    // RULE and CMDLINE add to their lists without clearing them, so reading into a filled object
    // extends it. Unknown keys are skipped, and fields that are absent keep their values.
    while (xml.NextField(key, text))
    {
        if (key == "FULLNAME")
            m_path.SetPath(text);
        else if (key == "CHECKSUM")
            m_checksum = static_cast<DWORD>(ReadDecimal(text));
        else if (key == "VALID_CHK")
            m_validChecksum = ReadDecimal(text);
        else if (key == "ALLOW_INV_CHK")
            m_allowInvalidChecksum = ReadDecimal(text);
        else if (key == "MASK_CMDLINE")
            m_cmdLineMask = static_cast<DWORD>(ReadDecimal(text));
        else if (key == "RULE")
            m_ruleNames.emplace_back(text);
        else if (key == "CMDLINE")
            m_commandLines.emplace_back(text);
        else if (key == "QUARANTINED")
        {
            // An unreadable time becomes zero, which WriteXml then leaves out.
            if (!ReadFileTimeField(text, m_quarantineTime))
                m_quarantineTime = FILETIME{};
        }
        else if (key == "END_OF_IMAGE" || key == "END_RULES")
            return;
    }
}

BOOL CProcessImage::ReadXml(CXML& xml)
{
    ReadImageFields(xml);
    return TRUE;
}
