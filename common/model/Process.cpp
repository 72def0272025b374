/*
 * Converts a process record to and from two stored forms: a tab-separated line and an XML item
 * whose ID is the pid. In both, the program-file part is handled first by CProcessImage and the
 * process fields follow it. Status travels as text, pids as signed decimals and times as file-time
 * fields, so each writer and its reader must change together. A record can also hold a process
 * handle and a thread handle, which Copy leaves out. Free functions format times and split a
 * command line into image path and arguments.
 */
#include "common/model/Process.h"

#include "common/collections/XML.h"
#include "common/log/Log.h"
#include "common/model/RecordText.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/FileOps.h"

#include <cstdio>

namespace
{
struct StatusText
{
    int code;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {PROCESS_STATUS_RUNNING, "RUNNING"},     {PROCESS_STATUS_BLOCKED, "BLOCKED"},
    {PROCESS_STATUS_SUSPENDED, "SUSPENDED"}, {PROCESS_STATUS_TERMINATED, "TERMINATED"},
    {PROCESS_STATUS_BLOCKTERM, "BLOCKTERM"},
};

DWORD ReadPidText(const char* text)
{
    return static_cast<DWORD>(ReadDecimal(text ? text : ""));
}

// "%04d-%02d-%02d %02d:%02d:%02d" read as a time (the form older files used for time
// stamps).
bool ReadTimeText(const std::string& text, FILETIME& ft)
{
    int y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return SystemTimeToFileTime(&st, &ft) != FALSE;
}

// Clears the time when the text cannot be read, so that no earlier value survives in a reused
// record.
void ReadTimeField(std::string_view text, FILETIME& ft)
{
    if (!ReadFileTimeField(text, ft))
        ft = FILETIME{};
}
} // namespace

CProcess::CProcess(DWORD pid, const char* imagePath)
    : CProcessImage(imagePath ? imagePath : ""), m_pid(std::make_unique<CPid>(pid))
{
}

CProcess::CProcess(const char* pidText)
    : CProcessImage(""), m_pid(std::make_unique<CPid>(ReadPidText(pidText)))
{
}

CProcess::CProcess(const CProcess& other) : CProcessImage(other)
{
    Copy(other);
}

// Handles and the thread companion are left alone: a newly constructed copy has none, and an
// existing target keeps its own.
void CProcess::Copy(const CProcess& other)
{
    if (this == &other)
        return;
    CProcessImage::Copy(other);
    // During copy construction no CPid exists yet. One is made even if the source has none; the
    // pid is then INVALID_PID while HasPid gives TRUE.
    if (!m_pid)
        m_pid = std::make_unique<CPid>();
    m_pid->SetPid(other.GetPid());
    m_status = other.m_status;
    m_createTime = other.m_createTime;
    m_exitTime = other.m_exitTime;
    m_timestamp = other.m_timestamp;
    m_name = other.m_name;
    m_logonId = other.m_logonId;
    m_user = other.m_user;
    m_parent = other.m_parent;
    m_ppid = other.m_ppid;
    m_commandLine = other.m_commandLine;
    m_maskRule = other.m_maskRule;
    m_allowedBy = other.m_allowedBy;
    m_blockedBy = other.m_blockedBy;
    m_monitorState = other.m_monitorState;
    m_commandLineCut = other.m_commandLineCut;
    for (int i = 0; i < 3; ++i)
        m_monitorValues[i] = other.m_monitorValues[i];
}

// An existing CPid is changed in place, so a reference from GetKey stays valid, but its hash
// changes with the pid: do not renumber a record while a hash table holds it.
void CProcess::SetPid(DWORD pid)
{
    if (!m_pid)
        m_pid = std::make_unique<CPid>();
    m_pid->SetPid(pid);
}

// A record without a CPid matches nothing, not even itself, but two that both hold INVALID_PID do
// match.
BOOL CProcess::IsSamePid(const CProcess& other) const
{
    return m_pid && other.m_pid && m_pid->IsEqual(*other.m_pid);
}

BOOL CProcess::OpenProcessHandle()
{
    if (!m_pid || !m_pid->IsValid())
    {
        LogError(__FILE__, __LINE__, "OpenProcessHandle: Pid is NULL!");
        return FALSE;
    }
    // Once marked gone, the record refuses even if a handle is still kept, and the pid, which may
    // belong to another process by now, is not opened again.
    if (m_monitorState == PROCESS_MONITOR_GONE)
        return FALSE;
    if (m_processHandle)
        return TRUE;
    CProcessHandle handle = OpenProcess(PROCESS_QUERY_INFORMATION, GetPid());
    if (handle)
    {
        m_processHandle = handle;
        return TRUE;
    }
    DWORD error = GetLastError();
    // This is the error OpenProcess gives for a pid that no process has. Marking the record gone
    // makes later calls return early, without another attempt or log entry.
    if (error == ERROR_INVALID_PARAMETER)
        m_monitorState = PROCESS_MONITOR_GONE;
    else
        LogError(__FILE__, __LINE__, "Failed to lock process handle! error=%lu {%lu,%s}",
                 static_cast<unsigned long>(error), static_cast<unsigned long>(GetPid()),
                 LoggableText(m_name).c_str());
    return FALSE;
}

// A refused call changes nothing, so handle and companion stay a pair from one call.
// CloseThreadHandle leaves the companion value behind until the next one is stored.
BOOL CProcess::SetThreadHandle(const CProcessHandle& thread, DWORD companion)
{
    if (m_threadHandle)
        return FALSE;
    m_threadHandle = thread;
    m_threadCompanion = companion;
    return TRUE;
}

std::string CProcess::StatusName(int status)
{
    for (const StatusText& s : kStatusTexts)
        if (s.code == status)
            return s.text;
    // A code outside the table, such as 9, gives "INVALID_STATUS (9)", which SetStatusName reads
    // back as 0.
    return "INVALID_STATUS (" + std::to_string(status) + ")";
}

std::string CProcess::GetStatusName() const
{
    return StatusName(m_status);
}

void CProcess::SetStatusName(std::string_view text)
{
    for (const StatusText& s : kStatusTexts)
        if (EqualNoCase(text, s.text))
        {
            m_status = s.code;
            return;
        }
    m_status = PROCESS_STATUS_INVALID;
}

std::string CProcess::GetTimestampText() const
{
    std::string text;
    FileTimeToText(m_timestamp, text);
    return text;
}

std::string CProcess::GetXmlID() const
{
    return m_pid ? m_pid->GetText() : CPid().GetText();
}

// Each constructor makes the CPid and no method removes it, so the pointer is followed without a
// check.
const IHashKey& CProcess::GetKey() const
{
    return *m_pid;
}

// The cleaning below writes to mutable members, so two threads must not call this on one record
// without a lock, although it is const.
BOOL CProcess::ToString(std::string& text) const
{
    std::string* fields[] = {&m_name,        &m_logonId,   &m_user,     &m_parent,
                             &m_commandLine, &m_allowedBy, &m_blockedBy};
    // FromString finds fields by counting tabs: a tab inside the user would push its tail into the
    // parent column.
    for (int i = 0; i < 7; ++i)
    {
        int count = ReplaceRecordBreaks(*fields[i]);
        if (count > 0)
            LogWarning(__FILE__, __LINE__, "Tab found in process field! i=%d, count=%d", i, count);
    }
    if (HasRecordBreak(GetFullPath()))
        LogWarning(__FILE__, __LINE__, "Tab found in process path! pid=%lu, path=%s",
                   static_cast<unsigned long>(GetPid()), LoggableText(GetFullPath()).c_str());

    text.clear();
    AppendImageText(text);
    const std::string sep = "\t";
    // The two separators after the pid leave column 2 empty; FromString relies on that and reads
    // the status from column 3. The order here and the case numbers there must change together.
    text += m_name + sep + SignedDecimal(GetPid()) + sep + sep + GetStatusName() + sep + m_logonId +
            sep + m_user + sep + m_parent + sep + SignedDecimal(static_cast<DWORD>(m_ppid)) + sep +
            FileTimeField(m_createTime) + sep + FileTimeField(m_exitTime) + sep +
            FileTimeField(m_timestamp) + sep + m_commandLine + sep +
            SignedDecimal(static_cast<DWORD>(m_maskRule)) + sep + m_allowedBy + sep + m_blockedBy;
    return TRUE;
}

// Fields are stored as they are met, so a FALSE result can leave the record partly overwritten.
BOOL CProcess::FromString(std::string_view text)
{
    size_t used = 0;
    CProcessImage::FromString(text, &used);
    std::string_view rest = text.substr(used);
    bool validPid = false;
    if (!rest.empty())
    {
        std::vector<std::string_view> fields = SplitFields(rest, '\t');
        // A short record leaves the missing fields as they were, and columns after 14 are ignored.
        for (size_t i = 0; i < fields.size() && i <= 14; ++i)
        {
            std::string_view f = fields[i];
            switch (i)
            {
            case 0:
                m_name = f;
                break;
            case 1:
            {
                LONG pid = ReadDecimal(f);
                // A result of 0 is ambiguous, so the text decides: "0", "000" or an empty field is
                // pid 0, while other text that gives 0 makes the pid INVALID_PID and the read
                // fail.
                if (pid != 0)
                {
                    SetPid(static_cast<DWORD>(pid));
                    validPid = true;
                }
                else if (f.find_first_not_of('0') == std::string_view::npos)
                {
                    SetPid(0);
                    validPid = true;
                }
                else
                    SetPid(INVALID_PID);
                break;
            }
            case 3:
                SetStatusName(f);
                break;
            case 4:
                m_logonId = f;
                break;
            case 5:
                m_user = f;
                break;
            case 6:
                m_parent = f;
                break;
            case 7:
                m_ppid = ReadDecimal(f);
                break;
            case 8:
                ReadTimeField(f, m_createTime);
                break;
            case 9:
                ReadTimeField(f, m_exitTime);
                break;
            case 10:
                ReadTimeField(f, m_timestamp);
                break;
            case 11:
                m_commandLine = f;
                break;
            case 12:
                m_maskRule = ReadDecimal(f);
                break;
            case 13:
                m_allowedBy = f;
                break;
            case 14:
                m_blockedBy = f;
                break;
            default:
                break;
            }
        }
    }
    return validPid && m_status != PROCESS_STATUS_INVALID;
}

BOOL CProcess::WriteXml(CXML& xml) const
{
    CProcessImage::WriteXml(xml);
    xml.AddField("PROCESS", m_name.c_str());
    xml.AddField("PID", SignedDecimal(GetPid()).c_str());
    xml.AddField("USER", m_user.c_str());
    xml.AddField("PARENT", m_parent.c_str());
    xml.AddField("LogonID", m_logonId.c_str());
    xml.AddField("PPID", SignedDecimal(static_cast<DWORD>(m_ppid)).c_str());
    xml.AddField("STATUS", GetStatusName().c_str());
    xml.AddField("CREATETIME", FileTimeField(m_createTime).c_str());
    xml.AddField("EXITTIME", FileTimeField(m_exitTime).c_str());
    xml.AddField("TIMESTAMP", FileTimeField(m_timestamp).c_str());
    xml.AddField("COMMANDLINE", m_commandLine.c_str());
    // An absent field is not cleared on reading: ReadXml into a used record keeps its old reason.
    if (!m_allowedBy.empty())
        xml.AddField("ALLOWEDBY", m_allowedBy.c_str());
    if (!m_blockedBy.empty())
        xml.AddField("BLOCKEDBY", m_blockedBy.c_str());
    // Must stay the last field, because ReadXml stops at MASKRULE and would not see one written
    // after it.
    xml.AddField("MASKRULE", SignedDecimal(static_cast<DWORD>(m_maskRule)).c_str());
    return TRUE;
}

// An unknown status text sets the status to 0, yet the result is TRUE; unlike with FromString, the
// caller has to check status and pid itself.
BOOL CProcess::ReadXml(CXML& xml)
{
    ReadImageFields(xml);
    std::string key;
    std::string text;
    while (xml.NextField(key, text))
    {
        if (key == "PROCESS")
            m_name = text;
        else if (key == "PID")
            SetPid(static_cast<DWORD>(ReadDecimal(text)));
        else if (key == "USER")
            m_user = text;
        else if (key == "PARENT")
            m_parent = text;
        else if (key == "LogonID")
            m_logonId = text;
        else if (key == "PPID")
            m_ppid = ReadDecimal(text);
        else if (key == "STATUS")
            SetStatusName(text);
        else if (key == "COMMANDLINE")
        {
            if (ReplaceRecordBreaks(text) > 0)
                LogWarning(__FILE__, __LINE__, "Found tab in command line! pid=%lu, name=%s",
                           static_cast<unsigned long>(GetPid()), LoggableText(m_name).c_str());
            m_commandLine = text;
        }
        else if (key == "CREATETIME")
            ReadTimeField(text, m_createTime);
        else if (key == "EXITTIME")
            ReadTimeField(text, m_exitTime);
        else if (key == "TIMESTAMP")
        {
            if (!ReadFileTimeField(text, m_timestamp) && !ReadTimeText(text, m_timestamp))
                m_timestamp = FILETIME{};
        }
        else if (key == "ALLOWEDBY")
            m_allowedBy = text;
        else if (key == "BLOCKEDBY")
            m_blockedBy = text;
        else if (key == "MASKRULE")
        {
            m_maskRule = ReadDecimal(text);
            break;
        }
    }
    return TRUE;
}

void FileTimeToText(const FILETIME& ft, std::string& text)
{
    SYSTEMTIME st{};
    // A time that cannot be converted leaves st zeroed and prints as "0000-00-00 00:00:00"; a zero
    // FILETIME is valid and prints as "1601-01-01 00:00:00".
    FileTimeToSystemTime(&ft, &st);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond);
    text = buffer;
}

int FindFirstOfFrom(std::string_view text, std::string_view set, int start)
{
    if (start < 0)
        start = 0;
    size_t at = text.find_first_of(set, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

BOOL SplitCommandLine(std::string_view commandLine, std::string& path, std::string& arguments,
                      BOOL probe)
{
    size_t skip = commandLine.find_first_not_of(" \t");
    std::string_view t =
        skip == std::string_view::npos ? std::string_view() : commandLine.substr(skip);
    path.clear();
    arguments.clear();

    auto leftTrim = [](std::string_view s, const char* chars)
    {
        size_t b = s.find_first_not_of(chars);
        return b == std::string_view::npos ? std::string_view() : s.substr(b);
    };

    // Also takes the empty line, so that front() below has a character to look at. Quotes turn
    // into blanks and are trimmed off at the ends: "C:\a.exe" in quotes gives C:\a.exe.
    if (t.find(' ') == std::string_view::npos)
    {
        std::string copy(t);
        for (char& c : copy)
            if (c == '"')
                c = ' ';
        path = TrimBlanks(copy);
        return TRUE;
    }
    if (t.front() == '"')
    {
        size_t close = t.find('"', 1);
        if (close != std::string_view::npos)
        {
            path = t.substr(1, close - 1);
            arguments = leftTrim(t.substr(close + 1), " ");
            return TRUE;
        }
        // An open quote runs to the end of the line, as the platform's own parser reads it.
        path = TrimBlanks(t.substr(1));
        return TRUE;
    }
    size_t blank = t.find(' ');
    std::string_view token = t.substr(0, blank);
    // A bare name has no folder part whose blanks could mislead, so "notepad a.txt" splits at the
    // first blank into notepad and a.txt.
    if (token.find('\\') == std::string_view::npos || !probe)
    {
        path = token;
        arguments = leftTrim(t.substr(blank), " \t");
        return TRUE;
    }

    std::string copy(t);
    // These characters cannot stand in a file name, so the path must end before them; the search
    // starts at 2 to step over the colon of "C:".
    int cut = FindFirstOfFrom(copy, "/:*?\"<>|", 2);
    if (cut >= 0)
        copy.resize(static_cast<size_t>(cut));
    while (!copy.empty() && (copy.back() == ' ' || copy.back() == '\t'))
        copy.pop_back();
    // Each blank, and the end of the text, closes a candidate, shortest first. For "C:\My
    // App\a.exe" the loop tries C:\My.exe, then C:\My App\a.exe; the first that exists wins.
    for (size_t end = 0; end <= copy.size(); ++end)
    {
        if (end < copy.size() && copy[end] != ' ' && copy[end] != '\t')
            continue;
        std::string candidate = copy.substr(0, end);
        size_t slash = candidate.rfind('\\');
        std::string_view last =
            std::string_view(candidate).substr(slash == std::string::npos ? 0 : slash + 1);
        // Only the last path part counts, so a dot in a folder name does not stop the ".exe". The
        // view points into candidate and must not be used after the append, which may move the
        // text.
        if (last.find('.') == std::string_view::npos)
            candidate += ".exe";
        if (GetFileAttributes(candidate) != INVALID_FILE_ATTRIBUTES)
        {
            path = candidate;
            arguments = copy.substr(end);
            return TRUE;
        }
    }
    // The whole trimmed line is given back in quotes, with the arguments left empty.
    path = "\"" + std::string(t) + "\"";
    return FALSE;
}
