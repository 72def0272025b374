// The unit file systemd runs an own-process service from. The layer's own.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CServiceRecord;

// "<name>.service".
std::string SystemdUnitName(std::string_view serviceName);
// The folder of the units (setting "SystemdUnitFolder", default /etc/systemd/system).
std::string SystemdUnitFolder();

// The unit text of a record: Type=notify; ExecStart= the program's full Linux path and its
// arguments, each quoted for systemd; the description; ordered after the local file
// systems (what the drivers' devices watch) and after the units of dependencies that are
// own-process services; the machine root in the environment when it is not the default;
// SIGTERM to stop. nullopt when the command line cannot be expressed safely (no full path,
// a control character in an argument).
std::optional<std::string> BuildSystemdUnit(const CServiceRecord& record,
                                            const std::vector<std::string>& serviceDependencies);

// One word of an ExecStart= line: in double quotes, with backslash, quote, "%" and "$"
// escaped so that systemd gives the word back as it stands.
std::string QuoteSystemdWord(std::string_view word);

// The STATUS= text of a service state and the check point and wait hint read back from it
// (systemd keeps only the text).
std::string SystemdStatusText(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD exitCode);
void ParseSystemdStatusText(std::string_view text, DWORD& checkPoint, DWORD& waitHint);
