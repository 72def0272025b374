// Procedures 99 to 101 and 109: the log window with a report of the threads, the
// dispersion of the hash tables, and a string check.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Errors.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
// The tables procedure 100 measures, and the kinds procedure 101 serves.
constexpr LONG HASH_TABLE_IDS[] = {20, 30, 40, 41, 42, 60};
constexpr LONG HASH_KINDS[] = {10, 20, 30, 40, 41, 42, 50, 60};
constexpr auto LOG_WINDOW_OPEN_WAIT = std::chrono::seconds(5);
} // namespace

LONG CProtectionServer::RPC_ShowDiagnostics()
{
    CLogDlg& window = CLogDlg::Get();
    window.Show();
    // The window opens on its own thread; a report made before it is open would be lost.
    const auto until = std::chrono::steady_clock::now() + LOG_WINDOW_OPEN_WAIT;
    while (!window.IsOpen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!BeginAutoDeleteThread(PrintThreadInfo, nullptr, "PrintThreadInfo"))
        LogError(nullptr, 0, "RPC_ShowDiagnostics: Failed to start thread. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_DiagEnumHashDisp(LONG tableId, LONG* handle)
{
    if (std::find(std::begin(HASH_TABLE_IDS), std::end(HASH_TABLE_IDS), tableId) ==
        std::end(HASH_TABLE_IDS))
    {
        LogError(nullptr, 0, "RPC_DiagEnumHashDisp: Invalid hash table id: %d.",
                 static_cast<int>(tableId));
        return 0;
    }
    const auto state = CallerEnumState();
    if (!state)
        return 0;
    std::vector<UINT> lengths;
    if (CProcessMonitor* monitor = m_monitor)
        monitor->GetHashDispersion(tableId, lengths);
    return state->SetNumbers(tableId, std::move(lengths), handle);
}

LONG CProtectionServer::RPC_DiagGetHashDisp(LONG handle, LONG index, LONG* value)
{
    const auto state = CallerEnumState();
    if (!state)
        return ERROR_INVALID_HANDLE;
    LONG length = 0;
    const LONG r = state->GetNumber(HASH_KINDS, handle, index, length);
    if (r == ERROR_SUCCESS)
        *value = length;
    return r;
}

LONG CProtectionServer::RPC_DebugStringLength(const char* text)
{
    if (!text)
    {
        LogDebug(nullptr, 0, "String length FAILED!!");
        return 1;
    }
    LogDebug(nullptr, 0, "String length=%d", static_cast<int>(std::strlen(text)));
    return 0;
}
