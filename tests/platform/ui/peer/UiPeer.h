// Messages the test peer understands (shared by the tests that start it).
#pragma once

#include "platform/ui/Window.h"

constexpr UINT PEER_CALC = WM_USER + 1;        // sent: 2 * wParam + lParam
constexpr UINT PEER_SLOW = WM_USER + 2;        // sent: sleeps wParam ms, then 7
constexpr UINT PEER_POSTED = WM_USER + 3;      // posted: counted
constexpr UINT PEER_POSTED_COUNT = WM_USER + 4; // sent: count * 1000 + last wParam
constexpr UINT PEER_CALL_BACK = WM_USER + 6;   // sent: sends PEER_ANSWER to window wParam, its result + 1
constexpr UINT PEER_ANSWER = WM_USER + 7;      // what the caller's window answers
constexpr UINT PEER_FOREGROUND = WM_USER + 8;  // sent: GetForegroundWindow
constexpr UINT PEER_QUIT = WM_USER + 9;        // posted: ends the peer
constexpr UINT PEER_DESTROY_B = WM_USER + 10;  // sent: destroys the second window

// FNV-1a of the bytes, mixed with dwData: what the peer answers to WM_COPYDATA.
inline LRESULT PeerCopyDataHash(ULONG_PTR dwData, const void* data, DWORD size)
{
    DWORD hash = 2166136261u;
    const auto* p = static_cast<const unsigned char*>(data);
    for (DWORD i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * 16777619u;
    return static_cast<LRESULT>(hash ^ static_cast<DWORD>(dwData) ^ size);
}

// Exit codes of "qv_ui_peer send <hwnd>".
constexpr int PEER_SEND_OK = 0;
constexpr int PEER_SEND_REFUSED = 10;
constexpr int PEER_SEND_FAILED = 11;
