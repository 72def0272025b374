// The push endpoint of a scripted device: a socket of the run folder
// ("devices/<driver>.push") through which a test or a tool hands the device what a kernel
// would report, one message and one answer at a time. The program that has the device
// open serves it; only root and the device's own user may push.
#pragma once

#include "platform/base/Types.h"

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The socket of a driver's scripted device on this machine root.
std::string GetDevicePushPath(std::string_view driverName);

// The device's side: serves every connection on a thread of its own.
class CDevicePushEndpoint
{
  public:
    // One message of a pusher and whether its peer may push; the bytes of the answer.
    using Handler = std::function<std::string(bool mayPush, const char* message, size_t size)>;

    CDevicePushEndpoint() = default;
    ~CDevicePushEndpoint();
    CDevicePushEndpoint(const CDevicePushEndpoint&) = delete;
    CDevicePushEndpoint& operator=(const CDevicePushEndpoint&) = delete;

    // Makes the socket and starts serving. A socket left by a program that ended is taken
    // over; ERROR_SHARING_VIOLATION while another program serves it.
    DWORD Open(std::string_view driverName, size_t maxMessage, Handler handler);
    // Ends the serving thread and removes the socket.
    void Close();

  private:
    void Serve();

    Handler m_handler;
    size_t m_maxMessage = 0;
    std::string m_path;
    int m_listen = -1;
    int m_wake = -1;
    std::thread m_thread;
};

// Items pushed in batches (CDevicePushConnection::PushBatches): how each is written.
struct CPushBatch
{
    size_t count = 0;      // items
    size_t headerSize = 0; // bytes of a message before its first item
    size_t maxMessage = 0; // bytes of a message at the most
    std::function<size_t(size_t item)> size;
    std::function<void(size_t item, char* at)> write;
    // The header of a message of `n` items.
    std::function<void(char* at, size_t n)> header;
};

// The pushing side: one connection, kept for many messages.
class CDevicePushConnection
{
  public:
    CDevicePushConnection() = default;
    ~CDevicePushConnection();
    CDevicePushConnection(const CDevicePushConnection&) = delete;
    CDevicePushConnection& operator=(const CDevicePushConnection&) = delete;

    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when no program has the device open.
    DWORD Connect(std::string_view driverName);
    bool IsConnected() const { return m_fd >= 0; }
    // Sends one message and receives its answer (at most `capacity` bytes): the bytes
    // received, or -1 when the device went away (the connection is closed then).
    long Exchange(const void* message, size_t size, void* answer, size_t capacity);
    // Sends the items in order, as many to a message as fit, connecting first when needed;
    // the device answers each message with one code per item. Each item's code goes to
    // *results when given: ERROR_INVALID_PARAMETER for one that fits no message, the
    // connection's error (ERROR_FILE_NOT_FOUND, ERROR_BROKEN_PIPE) for those it could not
    // take. The first code that is not ERROR_SUCCESS (or ERROR_SUCCESS).
    DWORD PushBatches(std::string_view driverName, const CPushBatch& batch,
                      std::vector<DWORD>* results);
    void Disconnect();

  private:
    int m_fd = -1;
};
