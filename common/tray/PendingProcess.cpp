/*
 * Reads a tab-separated process record and decides whether the process is pending. IsPendingRecord
 * passes the status and checksum flag from ParseProcessRecord on to IsPendingState, and a record
 * that fails to parse is not pending.
 */
#include "common/tray/PendingProcess.h"

#include "common/model/Process.h"
#include "common/model/RecordText.h"

#include <array>

namespace
{
constexpr size_t FIELD_VALID_CHECKSUM = 2;
constexpr size_t FIELD_PID = 7;
constexpr size_t FIELD_STATUS = 9;

// True for an empty text too, so an empty pid field reads as 0.
bool AllZeros(std::string_view text)
{
    return text.find_first_not_of('0') == std::string_view::npos;
}

// A sign needs at least one digit after it: "-5" passes, "-" and an empty text do not.
bool IsDecimal(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
} // namespace

BOOL ParseProcessRecord(std::string_view record, int* status, BOOL* validChecksum, DWORD* pid)
{
    std::array<std::string_view, FIELD_STATUS + 1> fields{};
    size_t count = 0;
    size_t at = 0;
    while (count <= FIELD_STATUS)
    {
        const size_t tab = record.find('\t', at);
        fields[count++] = record.substr(at, tab == std::string_view::npos ? tab : tab - at);
        if (tab == std::string_view::npos)
            break;
        at = tab + 1;
    }
    // The status is the tenth field, so a record needs nine tabs; with fewer the outputs stay
    // untouched, and fields after the tenth are ignored.
    if (count <= FIELD_STATUS)
        return FALSE;
    if (validChecksum)
        *validChecksum = ReadDecimal(fields[FIELD_VALID_CHECKSUM]) != 0;
    const std::string_view pidText = fields[FIELD_PID];
    DWORD readPid = 0;
    BOOL ok = TRUE;
    if (AllZeros(pidText))
        readPid = 0;
    else if (IsDecimal(pidText))
        readPid = static_cast<DWORD>(ReadDecimal(pidText));
    else
    {
        // Parsing goes on after a bad pid, so the caller still gets the status along with FALSE.
        readPid = INVALID_PID;
        ok = FALSE;
    }
    if (pid)
        *pid = readPid;
    // A throwaway process object translates the status name into its number.
    CProcess probe(0, "");
    probe.SetStatusName(fields[FIELD_STATUS]);
    if (status)
        *status = probe.GetStatus();
    if (probe.GetStatus() == PROCESS_STATUS_INVALID)
        ok = FALSE;
    return ok;
}

bool IsPendingState(int status, BOOL validChecksum)
{
    // A running process counts only when its checksum flag is 0.
    return status == PROCESS_STATUS_BLOCKED || status == PROCESS_STATUS_SUSPENDED ||
           (status == PROCESS_STATUS_RUNNING && !validChecksum);
}

bool IsPendingRecord(std::string_view record)
{
    int status = 0;
    BOOL valid = TRUE;
    return ParseProcessRecord(record, &status, &valid, nullptr) && IsPendingState(status, valid);
}
