// The programs whose file activity is logged: each has a monitor target with a short
// numbered name ("cat(1)", "cat(2)" for a second cat in another folder) that names its
// log files, kept in "QVMonTarget.xml" across restarts.
#pragma once

#include "common/collections/SafeHashTable.h"
#include "common/model/ProcessImage.h"
#include "platform/sync/CriticalSection.h"

#include <string>

class CMonitorTarget : public CProcessImage
{
  public:
    // The collection reader's constructor: the path, number 0, no display name yet.
    explicit CMonitorTarget(const char* fullPath) : CProcessImage(fullPath) {}
    CMonitorTarget(const CMonitorTarget& other) = default;

    DWORD GetNumber() const { return m_number; }
    const std::string& GetDisplayName() const { return m_displayName; }
    // The number and the display name "<file name>(<number>)"; a '/' in the file name
    // (which would lead the log files out of their folder) becomes '_'.
    void SetNumber(DWORD number);
    // The number the display name carries (a target read from the file has number 0).
    DWORD GetNameNumber() const;

    IXmlObj* Clone() const override { return new CMonitorTarget(*this); }
    // One element "PREFIX" with the display name.
    BOOL WriteXml(CXML& xml) const override;
    BOOL ReadXml(CXML& xml) override;
    void Delete() override { delete this; }

  private:
    DWORD m_number = 0;
    std::string m_displayName;
};

// The MonitorTarget list: 512 buckets keyed by path, with its own lock.
class CMonTargetList : public CSafeHashTable<CMonitorTarget>
{
  public:
    CMonTargetList() : CSafeHashTable<CMonitorTarget>(512) {}
    ~CMonTargetList() override { RemoveAll(TRUE); }

    CCriticalSection& Lock() { return m_cs; }
    // The display name of the path's target, made when `create` and the path has none: the
    // lowest number from 1 that no target of the same file name has. Empty for an empty
    // path (or none made).
    std::string GetTargetName(const std::string& path, bool create = true);

  private:
    // The lowest number from 1 that no target of the file name has; m_cs held.
    DWORD FreeNumber(const std::string& file) const;

    CCriticalSection m_cs;
};
