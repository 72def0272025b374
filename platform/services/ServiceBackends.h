// The two backends of own-process services behind ServiceControl.h. The layer's own.
#pragma once

#include "platform/services/ServiceControl.h"
#include "platform/services/ServiceRecords.h"

class IServiceBackend
{
  public:
    virtual ~IServiceBackend() = default;
    // The record was stored (systemd: its unit is written and, for an automatic start,
    // enabled). An error undoes nothing itself: the caller removes the record.
    virtual DWORD Created(const CServiceRecord& record) = 0;
    // The record is being deleted (systemd: its unit is disabled and removed).
    virtual DWORD Deleted(const CServiceRecord& record) = 0;
    virtual DWORD Start(const CServiceRecord& record, DWORD argc, const char* const* argv) = 0;
    // SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE or a service's own control; status
    // gets the state after it.
    virtual DWORD Control(const CServiceRecord& record, DWORD control,
                          SERVICE_STATUS_PROCESS& status) = 0;
    virtual DWORD Query(const CServiceRecord& record, SERVICE_STATUS_PROCESS& status) = 0;
};

IServiceBackend& LayerServiceBackend();
IServiceBackend& SystemdServiceBackend();
IServiceBackend& CurrentServiceBackend();

// The status of a record's run state as QueryServiceStatusEx gives it.
SERVICE_STATUS_PROCESS StatusOfRunState(const CServiceRecord& record, const CRunState& state);
