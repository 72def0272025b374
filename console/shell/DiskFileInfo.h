// The console's record of one file of the host, as procedure 102 describes it.
#pragma once

#include "common/model/FullName.h"
#include "platform/base/Types.h"

#include <string>

class CDiskFileInfo
{
  public:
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
