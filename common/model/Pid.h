// The identity of a process in the hash tables: its process id.
#pragma once

#include "common/model/QVObject.h"

#include <string>

constexpr DWORD INVALID_PID = 0xFFFFFFFFu;

class CPid : public IHashKey
{
  public:
    explicit CPid(DWORD pid = INVALID_PID) : m_pid(pid) {}
    virtual ~CPid() = default;

    DWORD GetPid() const { return m_pid; }
    void SetPid(DWORD pid) { m_pid = pid; }
    bool IsValid() const { return m_pid != INVALID_PID; }
    // The id as a signed decimal ("-1" when there is no process).
    std::string GetText() const;

    DWORD GetHash() const override { return m_pid; }
    BOOL IsEqual(const IHashKey& other) const override;

  private:
    DWORD m_pid;
};
