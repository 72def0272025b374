// The hosts the tray watches and their connection states: values of the user's own key
// (HKEY_CURRENT_USER), so that each user's tray and notification centre share them and no
// user program writes the machine's product key.
//   "QVTrayHosts"    REG_SZ, host names separated by commas (written by the centre)
//   "QVTrayHostStat" REG_BINARY of 32 bytes, the state of each host slot (by the tray)
#pragma once

#include "common/tray/TrayProtocol.h"
#include "platform/base/Types.h"

#include <array>
#include <string>
#include <vector>

constexpr const char* TRAY_USER_KEY = "Software\\Mervantel\\Quillorvane";
constexpr const char* TRAY_HOSTS_VALUE = "QVTrayHosts";
constexpr const char* TRAY_HOST_STATE_VALUE = "QVTrayHostStat";
// The stored list with its terminator fits into this many bytes (what the tray reads).
constexpr size_t TRAY_HOSTS_STORED_MAX = 512;

using CTrayHostStates = std::array<BYTE, TRAY_HOST_SLOTS>;

// The stored text of "QVTrayHosts" ("" when missing or not a string).
std::string ReadTrayHostsText();
// The host names of a stored text in order: the pieces between commas, trimmed, that are
// not empty, at most TRAY_HOST_SLOTS. A name longer than TRAY_HOST_NAME_MAX is left out
// (never cut) and, when given, listed in *refused.
std::vector<std::string> SplitTrayHosts(const std::string& text,
                                        std::vector<std::string>* refused = nullptr);
// ReadTrayHostsText and SplitTrayHosts.
std::vector<std::string> ReadTrayHosts();

// Why a host list cannot be stored: "" when it can.
std::string CheckTrayHosts(const std::vector<std::string>& hosts);
// Stores the names joined with commas; ERROR_INVALID_PARAMETER (nothing written) when
// CheckTrayHosts finds a fault, else the registry's result.
LONG WriteTrayHosts(const std::vector<std::string>& hosts);

// The stored states, every byte 0 first; FALSE when none could be read.
BOOL ReadTrayHostStat(CTrayHostStates& states);
BOOL WriteTrayHostStat(const CTrayHostStates& states);
