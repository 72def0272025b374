/*
 * Turns a signer name into a single record field and back, dropping whatever follows the first
 * tab.
 */
#include "common/model/Certificate.h"

#include "common/model/RecordText.h"

BOOL CCertificate::ToString(std::string& text) const
{
    text = m_name;
    ReplaceRecordBreaks(text);
    return TRUE;
}

BOOL CCertificate::FromString(std::string_view text)
{
    m_name = text.substr(0, text.find('\t'));
    return TRUE;
}
