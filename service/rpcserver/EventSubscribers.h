// The seam between the publishers of live events (the process monitor and the file
// monitor) and the RPC connections that watch them.
//
// A publisher keeps its subscribers as shared pointers, so a subscriber it is calling
// cannot vanish under it; after Remove... returns it makes no further call on it. Calls
// come from the publisher's own threads, one per published text, in publication order;
// they only append to the subscriber's queue and never wait on the network.
#pragma once

#include "platform/base/Types.h"
#include "service/monitor/MonitorSinks.h"

#include <memory>
#include <string>

class IEventSubscriber
{
  public:
    virtual ~IEventSubscriber() = default;
    // One process record text. FALSE only when the subscription is gone.
    virtual BOOL AppendProcessEvent(const std::string& text) = 0;
    // One file-event text. FALSE when the subscription is gone or the client has stopped
    // fetching: the publisher then drops this subscriber from its file clients.
    virtual BOOL AppendFileEvent(const std::string& text) = 0;
    // A stable number of the connection, for log lines.
    virtual DWORD GetSubscriberId() const = 0;
};

class IEventPublisher
{
  public:
    // Subscribes to process events; ERROR_SUCCESS or the reason it was refused.
    virtual DWORD AddPmClient(std::shared_ptr<IEventSubscriber> subscriber) = 0;
    virtual void RemovePmClient(const IEventSubscriber* subscriber) = 0;
    // Subscribes to file events with a filter (FS_CLIENT_*).
    virtual DWORD AddFsClient(std::shared_ptr<IEventSubscriber> subscriber, DWORD pid,
                              const std::string& imagePath, LONG type) = 0;
    virtual void RemoveFsClient(const IEventSubscriber* subscriber) = 0;

  protected:
    ~IEventPublisher() = default;
};
