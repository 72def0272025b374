// The console's record of one file of the host, as procedure 102 describes it.
#pragma once

#include "common/model/FullName.h"
#include "platform/base/Types.h"

#include <string>

// Bits of the version flags: which version data the file has.
constexpr DWORD FILE_VERSION_PRESENT = 0x01;
constexpr DWORD FILE_VERSION_DESCRIPTION = 0x10;
constexpr DWORD FILE_VERSION_PRODUCT_NAME = 0x20;
constexpr DWORD FILE_VERSION_PRODUCT_VERSION = 0x40;
constexpr DWORD FILE_VERSION_COMPANY = 0x80;

class CDiskFileInfo
{
  public:
    ULONGLONG GetSize() const { return (static_cast<ULONGLONG>(m_sizeHigh) << 32) | m_sizeLow; }

    CFullName m_path; // set by the caller before the record is filled
    DWORD m_sizeLow = 0;
    DWORD m_sizeHigh = 0;
    DWORD m_attributes = 0;
    FILETIME m_created{};
    FILETIME m_modified{};
    FILETIME m_accessed{};
    DWORD m_versionFlags = 0;
    DWORD m_fileVersionMS = 0;
    DWORD m_fileVersionLS = 0;
    std::string m_description;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_company;
    DWORD m_checksum = 0;
    int m_exists = 0;
};
