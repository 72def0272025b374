// The identity of a rule: its name, compared exactly.
#pragma once

#include "common/model/QVObject.h"

#include <string>
#include <string_view>

class CNameID : public IHashKey
{
  public:
    CNameID() = default;
    // Trims white space at both ends.
    explicit CNameID(std::string_view name);
    virtual ~CNameID() = default;

    const std::string& GetName() const { return m_name; }
    // Replaces the name as it is given, without trimming (the rule text reader does so).
    void SetUntrimmed(std::string_view name) { m_name = name; }

    // The plain sum of the bytes taken as signed chars.
    DWORD GetHash() const override;
    // Same class and the same bytes (case-sensitive).
    BOOL IsEqual(const IHashKey& other) const override;
    ULONGLONG GetFingerprint() const override;

  private:
    std::string m_name;
};
