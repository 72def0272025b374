// A process: the program file it runs plus its identity, status, times, names and the
// verdict that let it run or stopped it. Its record text is the program-file text
// followed by the process fields.
#pragma once

#include "common/model/Pid.h"
#include "common/model/ProcessImage.h"
#include "platform/process/ProcessHandle.h"

#include <memory>
#include <string>
#include <string_view>

constexpr int PROCESS_STATUS_INVALID = 0;
constexpr int PROCESS_STATUS_RUNNING = 1;
constexpr int PROCESS_STATUS_BLOCKED = 2;
constexpr int PROCESS_STATUS_SUSPENDED = 3;
constexpr int PROCESS_STATUS_TERMINATED = 4;
constexpr int PROCESS_STATUS_BLOCKTERM = 5;

// The monitor state of a process that has gone.
constexpr WORD PROCESS_MONITOR_GONE = 3;

// Reason texts kept in allowed by / blocked by in place of a rule name.
constexpr const char* REASON_NOTFOUND = "/Notfound";
constexpr const char* REASON_CHECKSUM = "/Checksum";
constexpr const char* REASON_CMDLINE = "/CmdLine";
constexpr const char* REASON_USER = "/User";
constexpr const char* REASON_ADMIN = "/Admin";
constexpr const char* REASON_QVSRV = "/QVSrv";
constexpr const char* REASON_QVCLIENT = "/QVClient";
constexpr const char* REASON_SYSTEM = "/System";

class CProcess : public CProcessImage
{
  public:
    CProcess(DWORD pid, const char* imagePath);
    // The XML reader's constructor: a decimal pid.
    explicit CProcess(const char* pidText);
    CProcess(const CProcess& other);
    ~CProcess() override = default;
    // The program-file part as CProcessImage::Copy does, the pid, status, times, texts,
    // PPID, mask rule and monitor values.
    void Copy(const CProcess& other);

    BOOL HasPid() const { return m_pid != nullptr; }
    DWORD GetPid() const { return m_pid ? m_pid->GetPid() : INVALID_PID; }
    void SetPid(DWORD pid);
    BOOL IsSamePid(const CProcess& other) const;
    BOOL IsOtherPid(const CProcess& other) const { return !IsSamePid(other); }

    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }
    // Reads a status text without regard to case; an unknown text gives 0.
    void SetStatusName(std::string_view text);
    std::string GetStatusName() const;
    static std::string StatusName(int status);

    const FILETIME& GetCreateTime() const { return m_createTime; }
    void SetCreateTime(const FILETIME& t) { m_createTime = t; }
    const FILETIME& GetExitTime() const { return m_exitTime; }
    void SetExitTime(const FILETIME& t) { m_exitTime = t; }
    const FILETIME& GetTimestamp() const { return m_timestamp; }
    void SetTimestamp(const FILETIME& t) { m_timestamp = t; }
    std::string GetTimestampText() const;

    const std::string& GetProcessName() const { return m_name; }
    void SetProcessName(const std::string& v) { m_name = v; }
    const std::string& GetLogonId() const { return m_logonId; }
    void SetLogonId(const std::string& v) { m_logonId = v; }
    const std::string& GetUser() const { return m_user; }
    void SetUser(const std::string& v) { m_user = v; }
    const std::string& GetParent() const { return m_parent; }
    void SetParent(const std::string& v) { m_parent = v; }
    LONG GetPPid() const { return m_ppid; }
    void SetPPid(LONG v) { m_ppid = v; }
    const std::string& GetCommandLine() const { return m_commandLine; }
    void SetCommandLine(const std::string& v) { m_commandLine = v; }
    LONG GetMaskRule() const { return m_maskRule; }
    void SetMaskRule(LONG v) { m_maskRule = v; }
    const std::string& GetAllowedBy() const { return m_allowedBy; }
    void SetAllowedBy(const std::string& v) { m_allowedBy = v; }
    const std::string& GetBlockedBy() const { return m_blockedBy; }
    void SetBlockedBy(const std::string& v) { m_blockedBy = v; }

    // Kept by the process monitor.
    WORD GetMonitorState() const { return m_monitorState; }
    void SetMonitorState(WORD state) { m_monitorState = state; }
    DWORD GetMonitorValue(int i) const { return m_monitorValues[i]; }
    void SetMonitorValue(int i, DWORD v) { m_monitorValues[i] = v; }
    // The command line holds only the start of the process's own (the record keeps at most
    // 260 characters of it): no allowed command line can be said to match it.
    BOOL IsCommandLineCut() const { return m_commandLineCut; }
    void SetCommandLineCut(BOOL cut) { m_commandLineCut = cut ? TRUE : FALSE; }

    // A process handle kept for query access while the record lives: it holds the process
    // against reuse of its pid. FALSE without a pid, for a process that has gone (which
    // then marks the record gone) or when it cannot be opened (logged).
    BOOL OpenProcessHandle();
    void CloseProcessHandle() { m_processHandle.Close(); }
    const CProcessHandle& GetProcessHandle() const { return m_processHandle; }
    // Keeps the handle that holds the process's threads and its companion value, only
    // when none is kept yet (TRUE when stored).
    BOOL SetThreadHandle(const CProcessHandle& thread, DWORD companion);
    void CloseThreadHandle() { m_threadHandle.Close(); }
    const CProcessHandle& GetThreadHandle() const { return m_threadHandle; }
    DWORD GetThreadCompanion() const { return m_threadCompanion; }

    // The process record text. Tabs and line breaks in the text fields are replaced by
    // blanks in the record itself (a WARNING per field); those in the path are replaced
    // in the text only, so that the record keeps its key.
    BOOL ToString(std::string& text) const override;
    // TRUE only when a valid pid was read and the status is not 0.
    BOOL FromString(std::string_view text);

    // IXmlObj / IHashValue
    IXmlObj* Clone() const override { return new CProcess(*this); }
    std::string GetXmlID() const override;
    BOOL WriteXml(CXML& xml) const override;
    BOOL ReadXml(CXML& xml) override;
    void Delete() override { delete this; }
    const IHashKey& GetKey() const override;

  private:
    std::unique_ptr<CPid> m_pid;
    int m_status = PROCESS_STATUS_INVALID;
    FILETIME m_createTime{};
    FILETIME m_exitTime{};
    FILETIME m_timestamp{};
    // Replaced in place by ToString, which is const for its callers.
    mutable std::string m_name;
    mutable std::string m_logonId;
    mutable std::string m_user;
    mutable std::string m_parent;
    LONG m_ppid = -1;
    mutable std::string m_commandLine;
    LONG m_maskRule = 0;
    mutable std::string m_allowedBy;
    mutable std::string m_blockedBy;
    WORD m_monitorState = 0;
    DWORD m_monitorValues[3] = {};
    BOOL m_commandLineCut = FALSE;
    // Never copied: a copy opens its own.
    CProcessHandle m_processHandle;
    CProcessHandle m_threadHandle;
    DWORD m_threadCompanion = 0;
};

// "%04d-%02d-%02d %02d:%02d:%02d" of the time as it is (no zone conversion).
void FileTimeToText(const FILETIME& ft, std::string& text);

// Splits a command line into the image path and the arguments. With probing, a path with
// blanks is found by trying its prefixes as files. FALSE when probing found no file.
BOOL SplitCommandLine(std::string_view commandLine, std::string& path, std::string& arguments,
                      BOOL probe);
// The first index at or after start whose character is in the set; -1 when none is.
int FindFirstOfFrom(std::string_view text, std::string_view set, int start);
