// A launcher for the companions' tests: records the programs it is asked to start.
#pragma once

#include "common/tray/ProgramLauncher.h"
#include "platform/base/Errors.h"

#include <mutex>
#include <string>
#include <vector>

// Records each start; answers with the error set.
class CSpyLauncher : public IProgramLauncher
{
  public:
    struct CStart
    {
        std::vector<std::string> argv;
        std::string desktop;
    };
    CSpyLauncher() : m_previous(SetProgramLauncher(this)) {}
    ~CSpyLauncher() override { SetProgramLauncher(m_previous); }
    DWORD Start(const std::vector<std::string>& argv, const std::string& desktop) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_starts.push_back({argv, desktop});
        return m_error;
    }
    std::vector<CStart> Starts()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_starts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_starts.clear();
    }
    void SetError(DWORD error) { m_error = error; }

  private:
    std::mutex m_cs;
    std::vector<CStart> m_starts;
    DWORD m_error = ERROR_SUCCESS;
    IProgramLauncher* m_previous;
};
