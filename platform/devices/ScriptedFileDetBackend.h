// The scripted backend of "\\.\MVFileSv2": the records come from a test, which pushes them
// through the device's push endpoint (DevicePush.h) to the program that has the device
// open; a pusher may also ask which volumes are attached and which client pid was set.
// Only root and the device's own user may push.
#pragma once

#include "platform/devices/DevicePush.h"
#include "platform/devices/FileDet.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CScriptedFileDetBackend final : public IFileDetBackend
{
  public:
    CScriptedFileDetBackend() = default;
    ~CScriptedFileDetBackend() override;

    DWORD Open(IFileDetSink& sink) override;
    DWORD SetClientPid(DWORD pid) override;
    // A drive of the drive map: attached (again) or detached; ERROR_PATH_NOT_FOUND for a
    // letter the map does not have, ERROR_NOT_FOUND for a detach of a volume not attached.
    DWORD Attach(char letter) override;
    DWORD Detach(char letter) override;
    void Close() override;

  private:
    std::string Answer(bool mayPush, const char* msg, size_t size);

    IFileDetSink* m_sink = nullptr;
    CDevicePushEndpoint m_endpoint;
    std::mutex m_cs;
    DWORD m_clientPid = 0;
    std::string m_attached; // letters, in attach order
};

// One record to push: as CFileDetRecord, with the name in UTF-8.
struct CFileDetPush : CFileDetRequest
{
    std::string name;
};

// What the device has been told by its client.
struct CFileDetState
{
    DWORD clientPid = 0;
    std::string attached; // drive letters
};

// The pushing side: one connection to the device, kept for many records.
class CFileDetPusher
{
  public:
    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when no program has the device open.
    DWORD Connect();
    // Pushes the records in order, as many to a message as fit, and waits until the device
    // has queued them: each one's code in *results when given (ERROR_NO_SYSTEM_RESOURCES
    // for a record the device had no room for, ERROR_INVALID_PARAMETER for one that fits
    // no message, ERROR_BROKEN_PIPE when the device went away), and the first code that is
    // not ERROR_SUCCESS (or ERROR_SUCCESS).
    DWORD Push(const std::vector<CFileDetPush>& records, std::vector<DWORD>* results = nullptr);
    DWORD Push(const CFileDetPush& record);
    // The device's client pid and attached volumes.
    DWORD GetState(CFileDetState& state);
    void Disconnect() { m_connection.Disconnect(); }

  private:
    CDevicePushConnection m_connection;
};
