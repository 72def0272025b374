// One program the setup wizard offers: a process record (path, command line and, for a
// running program, its process fields) with the allow rule it would be registered in.
#pragma once

#include "common/model/Process.h"

#include <memory>
#include <string>
#include <vector>

class CSetupItem : public CProcess
{
  public:
    // A new program-file record (checksum 0, valid, invalid checksums not allowed); a
    // restricted item allows only its own command line.
    CSetupItem(const std::string& path, const std::string& ruleName, BOOL restricted);

    const std::string& GetRuleName() const { return m_strRuleName; }
    BOOL IsRestricted() const { return (GetCmdLineMask() & 1) != 0; }
    BOOL m_bExists = FALSE;
    BOOL m_bSelected = FALSE;
    std::string m_strDescription;

  private:
    std::string m_strRuleName;
};

using SetupItemList = std::vector<std::unique_ptr<CSetupItem>>;

// The five candidate lists in the wizard's order.
enum ESetupList
{
    SETUP_SYSTEM,
    SETUP_STARTUP,
    SETUP_SCREEN_SAVERS,
    SETUP_MISC,
    SETUP_CURRENT,
    SETUP_LIST_COUNT
};

// What the administrator chose, as ApplySetup reads it.
struct CSetupChoices
{
    SetupItemList lists[SETUP_LIST_COUNT];
    // Where each startup candidate is started from, parallel to its list.
    std::vector<std::string> startupOrigins;
    std::string adminName = "Administrator";
    std::string adminPassword;
    int shieldOn = 1;
    std::string readerPath;
    std::string readmePath;
};
