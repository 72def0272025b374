/*
 * Derives the texts shown for folders and drives from their stored paths and labels.
 */
#include "console/panes/dialogs/HostBrowseObjects.h"

#include <cstdio>

namespace
{
constexpr size_t VOLUME_LABEL_MAX = 32;
}

std::string CFolder::GetName() const
{
    // A closing backslash is left out before the search: "C:\Data\Logs\" gives "Logs", "C:\" gives
    // "C:", and an empty path gives an empty name.
    const size_t end =
        m_path.size() > 0 && m_path.back() == '\\' ? m_path.size() - 1 : m_path.size();
    const size_t slash = m_path.find_last_of('\\', end == 0 ? 0 : end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return m_path.substr(begin, end - begin);
}

CLocalDrive::CLocalDrive(char letter, const std::string& label)
    : CFolder(std::string{letter, ':', '\\'}), m_label(label.substr(0, VOLUME_LABEL_MAX))
{
}

std::string CLocalDrive::GetItemText() const
{
    // A label of at most 32 characters and the 5 around the letter fit into the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%s (%c:)", m_label.c_str(), GetLetter());
    return text;
}
