// The identity of a program file: its normalised full path.
#pragma once

#include "common/model/QVObject.h"

#include <string>
#include <string_view>

class CFullName : public IHashKey
{
  public:
    CFullName() = default;
    // Trims white space at both ends, then normalises (NormalizeNtPath).
    explicit CFullName(std::string_view path);
    CFullName(const CFullName& other) = default;
    CFullName& operator=(const CFullName& other) = default;
    virtual ~CFullName() = default;

    // Trimmed and normalised, as the constructor does.
    void SetPath(std::string_view path);
    // A UTF-16 path, converted to the 8-bit code page first.
    void SetPathW(std::u16string_view path);
    // Copies the other key's path as it is, without normalising again.
    void Assign(const CFullName& other);

    const std::string& GetPath() const { return m_path; }
    size_t GetLength() const { return m_path.size(); }
    bool IsEmpty() const { return m_path.empty(); }
    // The text after the last backslash, or the whole path when there is none.
    std::string GetFileName() const;

    // A drive path ("C:\x", longer than three characters, none of *"<>|?) or a UNC path.
    static BOOL IsValidPath(std::string_view path);
    BOOL IsValidPath() const { return IsValidPath(m_path); }

    // The sum of the case-folded bytes (as signed chars) of the file name.
    DWORD GetHash() const override { return m_hash; }
    // Same class and the same path without regard to case.
    BOOL IsEqual(const IHashKey& other) const override;
    // Of the folded path.
    ULONGLONG GetFingerprint() const override { return m_fingerprint; }

  private:
    void Update();

    std::string m_path;
    // Whether the path is ASCII only: such paths compare by folding byte by byte.
    bool m_ascii = true;
    // Of the path's fold, kept so that lookups do not fold again.
    DWORD m_hash = 0;
    ULONGLONG m_fingerprint = 0;
};
