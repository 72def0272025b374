// The scripted backend of "\\.\MVObSrvr1": the notices come from a test or from the
// qvprocdet tool, which push them through the device's push endpoint (DevicePush.h) to the
// program that has the device open. Only root and the device's own user may push.
#pragma once

#include "platform/devices/DevicePush.h"
#include "platform/devices/ProcDet.h"

#include <string>
#include <string_view>
#include <vector>

class CScriptedProcDetBackend final : public IProcDetBackend
{
  public:
    CScriptedProcDetBackend() = default;
    ~CScriptedProcDetBackend() override;

    DWORD Open(IProcDetSink& sink) override;
    DWORD Setup(const BYTE* block, DWORD size) override;
    DWORD Start() override;
    DWORD Stop() override;
    void Close() override;

  private:
    // The answers to one message of a pusher: one code, or one per notice of a batch.
    std::vector<DWORD> Answer(bool mayPush, const char* msg, size_t size);
    DWORD DeliverText(DWORD kind, DWORD sequence, const char* text, size_t size, bool inBurst);

    IProcDetSink* m_sink = nullptr;
    CDevicePushEndpoint m_endpoint;
};

// Work that the receiver of the notices wants done as each notice of a burst (a batch of
// several) reaches the scripted device, on the device's own thread and before the notice is
// queued, as a driver holds a new process before it tells of it: the receiver's reader, behind
// in a burst, then finds the process held already. A lone notice is left to the reader, which
// has nothing else to do. (The live device holds an exec at the gate itself and does not call
// this.)
class IProcDetNoticeAhead
{
  public:
    virtual ~IProcDetNoticeAhead() = default;
    // Before the notice is queued.
    virtual void BeforeQueued(const CProcDetNotice& notice) = 0;
    // The notice was not queued after all (the device is stopped, or it cannot fit).
    virtual void NotQueued(const CProcDetNotice& notice) = 0;
};
// Registers the one receiver of this program (nullptr: none). Unregistering waits until no
// call is inside it any more.
void SetProcDetNoticeAhead(IProcDetNoticeAhead* ahead);

// The socket through which notices reach the scripted device of this machine root.
std::string GetProcDetPushPath();

// One notice of a batch (the text stays the caller's while the push runs).
struct CProcDetPush
{
    std::string_view text;
    DWORD kind = PROCDET_NOTICE_UNSPECIFIED;
    DWORD sequence = 0;
};

// The pushing side: one connection to the device, kept for many notices.
class CProcDetPusher
{
  public:
    CProcDetPusher() = default;
    ~CProcDetPusher();
    CProcDetPusher(const CProcDetPusher&) = delete;
    CProcDetPusher& operator=(const CProcDetPusher&) = delete;

    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when no program has the device open.
    DWORD Connect();
    // Pushes one notice (UTF-8 text) and waits until the device has queued it: the code
    // of IProcDetSink::Deliver, or ERROR_BROKEN_PIPE when the device went away.
    DWORD Push(std::string_view text, DWORD kind = PROCDET_NOTICE_UNSPECIFIED, DWORD sequence = 0);
    // Pushes the notices in order, as many to a message as fit (as a driver queues a burst),
    // and waits until the device has queued them: each one's code in *results when given,
    // and the first code that is not ERROR_SUCCESS (or ERROR_SUCCESS).
    DWORD PushBatch(const std::vector<CProcDetPush>& notices,
                    std::vector<DWORD>* results = nullptr);
    void Disconnect();

  private:
    CDevicePushConnection m_connection;
};

// One notice on a connection of its own.
DWORD PushProcDetNotice(std::string_view text, DWORD kind = PROCDET_NOTICE_UNSPECIFIED,
                        DWORD sequence = 0);
