// The ancestors of a process, as the process monitor knows them. The decision asks for
// them while it holds none of the rule manager's locks, so the monitor may take its own
// list locks here.
#pragma once

#include "common/model/ProcessId.h"

#include <vector>

class CProcess;

class IProcessAncestry
{
  public:
    // Parent first, then grandparent and so on, at most 1001 steps.
    virtual std::vector<CProcessId> GetAncestors(const CProcess& process) = 0;

  protected:
    ~IProcessAncestry() = default;
};
