/*
 * Copies a file replacement and converts it to a text line or to and from XML fields. The two
 * BOOLs travel as one number through GetFlags and SetFlags. The target path serves as the XML ID,
 * so WriteXml and ReadXml leave it out.
 */
#include "common/model/PendingFile.h"

#include "common/collections/XML.h"
#include "common/model/RecordText.h"

void CPendingFile::Copy(const CPendingFile& other)
{
    m_target.Assign(other.m_target);
    m_newFile.Assign(other.m_newFile);
    m_oldChecksum = other.m_oldChecksum;
    m_newChecksum = other.m_newChecksum;
    m_registered = other.m_registered;
    m_selected = other.m_selected;
}

DWORD CPendingFile::GetFlags() const
{
    return (m_registered ? PENDING_FILE_REGISTERED : 0) | (m_selected ? PENDING_FILE_SELECTED : 0);
}

void CPendingFile::SetFlags(DWORD flags)
{
    // Bits other than these two are dropped: 6 sets only the selected flag, and GetFlags then
    // gives 2.
    m_registered = (flags & PENDING_FILE_REGISTERED) ? TRUE : FALSE;
    m_selected = (flags & PENDING_FILE_SELECTED) ? TRUE : FALSE;
}

BOOL CPendingFile::ToString(std::string& text) const
{
    std::string target = m_target.GetPath();
    std::string newFile = m_newFile.GetPath();
    // Only the local copies are changed; a tab left in a path would shift the fields after it.
    ReplaceRecordBreaks(target);
    ReplaceRecordBreaks(newFile);
    text = target + '\t' + newFile + '\t' + std::to_string(GetFlags());
    return TRUE;
}

BOOL CPendingFile::WriteXml(CXML& xml) const
{
    xml.AddField("NEW_FILE", m_newFile.GetPath().c_str());
    xml.AddField("OLD_CHKSUM", SignedDecimal(m_oldChecksum).c_str());
    xml.AddField("NEW_CHKSUM", SignedDecimal(m_newChecksum).c_str());
    xml.AddField("FLAGS", std::to_string(GetFlags()).c_str());
    return TRUE;
}

BOOL CPendingFile::ReadXml(CXML& xml)
{
    std::string key, text;
    // Unknown keys are skipped, and a field that is absent keeps its present value.
    while (xml.NextField(key, text))
    {
        if (key == "NEW_FILE")
            m_newFile.SetPath(text);
        else if (key == "OLD_CHKSUM")
            m_oldChecksum = static_cast<DWORD>(ReadDecimal(text));
        else if (key == "NEW_CHKSUM")
            m_newChecksum = static_cast<DWORD>(ReadDecimal(text));
        else if (key == "FLAGS")
            SetFlags(static_cast<DWORD>(ReadDecimal(text)));
    }
    return TRUE;
}
