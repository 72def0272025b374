// The table of the running consoles of one user: ten slots, each the main window of a
// console, the process that owns it and the host it is connected to, kept in a file of
// the user's run folder and read and written under the mutex
// "QUILLORVANE_SHARED_DATA_MTX". A second console started for a host that one of them
// serves hands its request over instead of opening a window.
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <vector>

constexpr size_t INSTANCE_SLOTS = 10;
// Host names are kept with at most this many characters.
constexpr size_t INSTANCE_HOST_CHARS = 31;
// FindInstance's answer when no console serves the host.
constexpr HWND NO_INSTANCE = static_cast<HWND>(-1);
// The handle of a released slot.
constexpr HWND RELEASED_SLOT = static_cast<HWND>(-1);

struct CInstanceSlot
{
    HWND hwnd = 0;
    DWORD pid = 0;
    std::string host; // empty: free
};

// The window of the first slot whose host equals the host without regard to case and
// whose console still runs; NO_INSTANCE when there is none. Slots of consoles that died
// are never given out.
HWND FindInstance(const std::string& host);
// The slot whose host equals docHost exactly takes the frame's window (and this process);
// else the first free slot (or one of a console that died) takes the window and the host,
// cut to 31 characters. FALSE (logged) when the table is full or cannot be used: no slot of
// a running console is ever overwritten.
BOOL RegisterInstance(HWND frame, const std::string& docHost, const std::string& host);
// The first slot holding the frame's window is released.
void UnregisterInstance(HWND frame);
// Every slot as it is now (tests and diagnostics).
std::vector<CInstanceSlot> ReadInstanceSlots();
// Whether the slot's console still runs: its process lives and owns the window.
BOOL IsLiveInstance(const CInstanceSlot& slot);
