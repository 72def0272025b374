// One file-activity event: who did what to which file, and when.
#pragma once

#include "common/model/FullName.h"
#include "common/model/QVObject.h"
#include "platform/base/Types.h"

#include <string>
#include <string_view>

constexpr size_t FILE_EVENT_PROCESS_NAME_MAX = 259; // characters

class CFileEvent : public CQVObject
{
  public:
    CFileEvent() = default;
    // An event read from its record text (FromString); fields it lacks stay empty.
    explicit CFileEvent(std::string_view text) { FromString(text); }
    CFileEvent(const CFileEvent& other) { Copy(other); }
    CFileEvent& operator=(const CFileEvent& other)
    {
        Copy(other);
        return *this;
    }

    // The request text, for example "IRP_MJ_READ".
    const std::string& GetRequest() const { return m_request; }

    // Back to the defaults: numbers 0, pid -1, texts and times empty.
    void Clear();
    // Every field.
    void Copy(const CFileEvent& other);

    DWORD m_sequence = 0;
    FILETIME m_time{};
    std::string m_processName;
    DWORD m_pid = 0xFFFFFFFFu;
    FILETIME m_processCreateTime{}; // kept with the record, not part of its text
    std::string m_request;
    std::string m_file;
    std::string m_misc;
    CFullName m_imagePath;

    // Eight tab-separated fields: sequence, time "%d:%d", process name, pid, request,
    // file, misc, image path. Record breaks inside the texts (a Linux file name may hold
    // any) are replaced by blanks, so that no event is lost from view.
    BOOL ToString(std::string& text) const override;
    // Clears the record and reads 7 or 8 fields; FALSE for another number of fields, a
    // sequence or pid that is not a number (reading stops there) or a process name of
    // 260 characters or more (reading goes on).
    BOOL FromString(std::string_view text);
};
