/*
 * Holds an administration user and converts it to and from a line of four tab-separated fields.
 * Writing refuses values that would break the line, so what ToString produces splits back into the
 * same four fields in FromString.
 */
#include "common/model/QVUser.h"

#include "common/model/RecordText.h"

CQVUser::CQVUser(std::string_view name, std::string_view password, LONG level,
                 std::string_view description)
    : m_name(name), m_password(password), m_level(level), m_description(description)
{
}

// The position of the LONG argument, third or last, is what selects between the two four-argument
// constructors.
CQVUser::CQVUser(std::string_view name, std::string_view description, std::string_view password,
                 LONG level)
    : m_name(name), m_password(password), m_level(level), m_description(description)
{
}

void CQVUser::Copy(const CQVUser& other)
{
    m_name = other.m_name;
    m_description = other.m_description;
    m_password = other.m_password;
    m_level = other.m_level;
}

bool CQVUser::HasRecordBreak() const
{
    // The leading :: is needed because the member of the same name hides the free function.
    return ::HasRecordBreak(m_name) || ::HasRecordBreak(m_password) ||
           ::HasRecordBreak(m_description);
}

BOOL CQVUser::ToString(std::string& text) const
{
    // On refusal the caller's text is left as it was, not cleared.
    if (HasRecordBreak())
        return FALSE;
    text = m_name + '\t' + m_password + '\t' + std::to_string(m_level) + '\t' + m_description;
    return TRUE;
}

BOOL CQVUser::FromString(std::string_view text)
{
    const auto fields = SplitFields(text, '\t');
    if (fields.size() > 0)
        m_name = fields[0];
    if (fields.size() > 1)
        m_password = fields[1];
    if (fields.size() > 2)
        m_level = ReadDecimal(fields[2]);
    if (fields.size() > 3)
        m_description = fields[3];
    return TRUE;
}
