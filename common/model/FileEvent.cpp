/*
 * Converts a file event to one tab-separated record and back. ToString cleans the text fields of
 * record breaks, because FromString finds its columns by splitting at tabs. FromString clears the
 * event and then fills it in field order, so a refused record can leave it partly filled.
 */
#include "common/model/FileEvent.h"

#include "common/model/RecordText.h"

#include <algorithm>

namespace
{
// A field read with plain decimal conversion; a reading of 0 counts only when the field
// says 0 (empty or zeros), so that "x" is refused and "12x" reads 12.
bool ReadNumberField(std::string_view field, DWORD& value)
{
    value = static_cast<DWORD>(ReadDecimal(field));
    return value != 0 || std::all_of(field.begin(), field.end(), [](char c) { return c == '0'; });
}

std::string FieldText(const std::string& value)
{
    std::string text = value;
    ReplaceRecordBreaks(text);
    return text;
}
} // namespace

void CFileEvent::Clear()
{
    *this = CFileEvent();
}

void CFileEvent::Copy(const CFileEvent& other)
{
    // The copy constructor, the assignment and through it Clear all rely on this list: a member
    // left out here would be neither copied nor reset.
    m_sequence = other.m_sequence;
    m_time = other.m_time;
    m_processName = other.m_processName;
    m_pid = other.m_pid;
    m_processCreateTime = other.m_processCreateTime;
    m_request = other.m_request;
    m_file = other.m_file;
    m_misc = other.m_misc;
    m_imagePath.Assign(other.m_imagePath);
}

BOOL CFileEvent::ToString(std::string& text) const
{
    text = SignedDecimal(m_sequence) + '\t' + FileTimeField(m_time) + '\t' +
           FieldText(m_processName) + '\t' + SignedDecimal(m_pid) + '\t' + FieldText(m_request) +
           '\t' + FieldText(m_file) + '\t' + FieldText(m_misc) + '\t' +
           FieldText(m_imagePath.GetPath());
    return TRUE;
}

BOOL CFileEvent::FromString(std::string_view text)
{
    Clear();
    const auto fields = SplitFields(text, '\t');
    // A record of seven fields has no image path, which then stays empty from Clear.
    if (fields.size() != 7 && fields.size() != 8)
        return FALSE;
    if (!ReadNumberField(fields[0], m_sequence))
        return FALSE;
    // An unreadable time becomes zero and does not refuse the record.
    if (!ReadFileTimeField(fields[1], m_time))
        m_time = FILETIME{};
    // An overlong process name stays empty and turns the result FALSE, yet the remaining fields
    // are still read.
    BOOL result = TRUE;
    if (CharacterCount(fields[2]) <= FILE_EVENT_PROCESS_NAME_MAX)
        m_processName = fields[2];
    else
        result = FALSE;
    if (!ReadNumberField(fields[3], m_pid))
        return FALSE;
    std::string_view request = fields[4];
    const size_t end = request.find_last_not_of(" \t\r\n\f\v");
    m_request =
        end == std::string_view::npos ? std::string() : std::string(request.substr(0, end + 1));
    m_file = fields[5];
    m_misc = fields[6];
    if (fields.size() == 8)
        m_imagePath.SetPath(fields[7]);
    return result;
}
