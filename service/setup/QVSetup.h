// The setup scans of the service: what only the service's machine can tell the console's
// setup wizard - the programs started at log-on (Run keys of the machine and of the
// interactive user), the program that opens a document type, the default mail program,
// the maker's other programs - and the search for a program by name. They run on the
// calling RPC thread as root and keep no state.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

#include <optional>
#include <string>
#include <vector>

// The maker's other programs, looked for in this order in the suite's folder.
constexpr const char* SUITE_PRODUCT_NAME = "Solvendarine Manager";
constexpr const char* SUITE_KEY = "SOFTWARE\\Mervantel\\SolvendaManager";
constexpr const char* SUITE_FOLDER_VALUE = "APPLICATIONPATH7";
inline constexpr const char* SUITE_PROGRAMS[] = {"Tellwick.exe",   "Varrowby.exe", "Quenlast.exe",
                                                 "Pelmark.exe",    "Drosset.exe",  "harnvel.exe",
                                                 "Vesscenter.exe", "VessMgr.exe"};

constexpr const char* RUN_KEY_USER = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RUN_KEY_MACHINE = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* APP_PATHS_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr const char* MAIL_CLIENTS_KEY = "SOFTWARE\\Clients\\Mail";

// The registry buffers of the scans (bytes, the terminator included).
constexpr DWORD SETUP_VALUE_BYTES = 261;
constexpr DWORD SETUP_CLASS_BYTES = 260;

// ReadInstallPath: a string value of a key of HKEY_LOCAL_MACHINE (at most 259
// characters) without trailing backslashes; nullopt on any failure.
std::optional<std::string> ReadInstallPath(const char* key, const char* value);

// EnumSuitePrograms: "Solvendarine Manager", a tab and the full path of each of the maker's
// programs that exists, in the list's order. Always TRUE.
BOOL EnumSuitePrograms(std::vector<std::string>& list);

// GetExtensionProgram (extension with its dot): the program that opens such documents
// (HKEY_CLASSES_ROOT), at most size - 1 characters; empty for an executable extension whose
// documents run by themselves. FALSE when none can be found.
BOOL GetExtensionProgram(const std::string& extension, std::string& path, size_t size);

// GetMailClient: the default mail program (HKEY_LOCAL_MACHINE\SOFTWARE\Clients\Mail), at
// most size - 1 characters. FALSE when it is not configured.
BOOL GetMailClient(std::string& path, size_t size);

// SearchExecutablePath: ".exe" is added to a name without extension, then the name is looked
// for in the system folder, the Windows folder's "System" folder, the Windows folder, each
// folder of PATH, and as an "App Paths" entry. TRUE with the full path in name.
BOOL SearchExecutablePath(std::string& name);

// EnumRunKey: a line per program that the Run key starts ("<root>\<key>\t<program>\t<args>",
// or for a document "<root>\<key>\t<its program>\t<document> <args>"). HKEY_CURRENT_USER is
// the interactive user's; that user's hive is loaded for the read when it is not loaded
// and unloaded at once. FALSE when the key cannot be read.
BOOL EnumRunKey(HKEY root, const char* rootName, const char* keyPath,
                std::vector<std::string>& list);
