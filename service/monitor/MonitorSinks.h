// What the process monitor hands on: process and file events to the connections that watch
// them, blocked processes to the e-mail queue and to the blocked-process dialog. Each
// receiver only queues and returns, so the pipeline never waits for a client, a mail server
// or a desktop.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CProcess;

// One subscriber of process events (a connection of the RPC server).
class IProcessEventSubscriber
{
  public:
    // One process record text, in publication order (every subscriber sees the same
    // order). Must not block. FALSE when the subscription is gone: the monitor then
    // drops the subscriber.
    virtual BOOL AppendProcessEvent(const std::string& text) = 0;

  protected:
    ~IProcessEventSubscriber() = default;
};

// Filter types of a file-event subscriber.
constexpr LONG FS_CLIENT_ALL = 1;
constexpr LONG FS_CLIENT_IMAGE = 2; // processes whose image path equals the path, any case
constexpr LONG FS_CLIENT_PID = 3;   // the process with the pid

// One subscriber of file events (a connection of the RPC server).
class IFileEventSubscriber
{
  public:
    // One file-event text. Must not block. FALSE when the subscription is gone or the
    // client has stopped fetching: the monitor then drops the subscriber.
    virtual BOOL AppendFileEvent(const std::string& text) = 0;

  protected:
    ~IFileEventSubscriber() = default;
};

// The e-mail queue. It sees every published record and mails those it is set up for.
class IProcessEmailQueue
{
  public:
    // FALSE when its queue is full: the monitor then stops notifying for the rest of the
    // service's life.
    virtual BOOL Notify(const CProcess& process) = 0;

  protected:
    ~IProcessEmailQueue() = default;
};

// The blocked-process dialog on the user's desktop.
class IBlockedProcessQueue
{
  public:
    // A process the rules keep BLOCKED, to be shown to the desktop user (only while bit 0
    // of "MonitorFlags" is set).
    virtual void QueueItem(const CProcess& process) = 0;
    // An administrator or the rules settled the process (suspended or resumed it).
    virtual void ProcessHandled(DWORD pid) = 0;
    // The process ended.
    virtual void ProcessEnded(DWORD pid) = 0;

  protected:
    ~IBlockedProcessQueue() = default;
};
