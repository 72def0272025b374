// A rule manager on a machine root of its own, with the checksum routine answered from a
// table so that a test decides what each file's checksum is.
#pragma once

#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "service/rules/RuleManager.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class CRulesFixture
{
  public:
    CRulesFixture()
    {
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        std::filesystem::create_directories(m_machine.Path("sys"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        m_sys = *LinuxPathToWindows(m_machine.Path("sys"));
    }

    std::unique_ptr<CRuleManager> NewManager(bool tableChecksums = true)
    {
        CRuleManagerSetup setup;
        setup.applicationFolder = m_app;
        setup.systemFolder = m_sys;
        setup.modulePath = m_app + "\\QuillorvaneSrv.exe";
        setup.ownPid = OWN_PID;
        auto manager = std::make_unique<CRuleManager>(setup);
        if (tableChecksums)
            manager->SetChecksumFunction([this](const char* path, DWORD* sum) -> DWORD {
                auto it = m_sums.find(path);
                if (it == m_sums.end())
                {
                    SetLastError(ERROR_FILE_NOT_FOUND);
                    return 110;
                }
                *sum = it->second;
                return 0;
            });
        return manager;
    }

    static constexpr DWORD OWN_PID = 4242;
    CTempMachine m_machine;
    std::string m_app;
    std::string m_sys;
    std::map<std::string, DWORD> m_sums; // path -> checksum the file has now
};
