// The machine root: one folder that holds the whole state of the emulated machine
// (registry hives, named objects, drive map, program state). QV_MACHINE names it.
#pragma once

#include "platform/files/RunFolder.h" // GetRunFolder: the run folder of the machine root

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr const char* QV_DEFAULT_MACHINE_ROOT = "/var/lib/quillorvane";

// The machine root folder (QV_MACHINE, else /var/lib/quillorvane), without a trailing slash.
std::string GetMachineRoot();
// A path below the machine root: root + "/" + relative.
std::string MachinePath(std::string_view relative);
// Creates a folder and its parents when missing (the parents with 0755, the folder with
// mode); true when it exists afterwards. Not for places that other users can write: see
// SafeFiles.h and RunFolder.h.
bool EnsureLinuxFolder(const std::string& path, unsigned mode = 0755);

// The machine's settings as read from machine.conf at one moment.
class CMachineSettings
{
  public:
    std::string Get(std::string_view name, std::string_view defaultValue = {}) const;

    std::vector<std::pair<std::string, std::string>> m_entries; // folded name, value
};

// The current settings; the same object while the file is unchanged, so callers may keep
// what they derive from it keyed by this pointer.
std::shared_ptr<const CMachineSettings> GetMachineSettings();

// The machine's settings file (<root>/machine.conf): lines "name = value"; '#' starts a
// comment. The file is read again whenever it changed, so a test or a tool may change it at
// any time.
std::string GetMachineSetting(std::string_view name, std::string_view defaultValue = {});
// Writes (or replaces) one setting; false when the file cannot be written.
bool SetMachineSetting(std::string_view name, std::string_view value);
