// The registration road: program files, processes and paths registered on the host, bound
// to rules, and the processes of the entries suspended or resumed. Every dialog and message
// of the road appears here; the window around it comes in through IRegistrationHost.
//
// Entries are program-file or process record texts (they hold a tab) or plain paths.
#pragma once

#include "console/registration/RegistrationHost.h"
#include "platform/base/Types.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;
class CRule;

// The Win32 codes the host answers the road with.
constexpr DWORD REGISTRATION_ALREADY_EXISTS = 183;
constexpr DWORD REGISTRATION_OPEN_FAILED = 110;
constexpr DWORD REGISTRATION_NOT_FOUND = 1168;
// Paths of a network share that no drive letter maps.
constexpr const char* UNMAPPED_NETWORK_PREFIX = "\\Device\\LanmanRedirector\\";

// Registers the entries one by one, asks about changed checksums (one answer for all with
// Yes All or No All), lets processes blocked for their command line run with it, binds the
// files to the rule when one is given and lets the host judge their processes again. The
// entries not handled are taken out of the array and listed to the user afterwards (not
// found, unexpected error, already listed unless quietAboutListed, not bound to the rule).
// The number of entries left; 0 when the user cancelled the checksum question.
size_t RegisterProgramFiles(CQuillorvaneDoc& doc, IRegistrationHost& host,
                            std::vector<std::string>& entries, BOOL quietAboutListed, CRule* rule);

// The document's rule of exactly that name (block: kind 9, allow: kind 8), else All Program
// Files, without a prompt and without reloading the pane.
BOOL InsertIntoRule(CQuillorvaneDoc& doc, IRegistrationHost& host,
                    const std::vector<std::string>& entries, const std::string& ruleName,
                    BOOL applyPrompt);

// Binds registered program files to a rule (the files that are not registered, or a rule
// that does not exist, are listed). FALSE when the rule takes no files or the host failed
// otherwise.
BOOL AddFilesToRule(CQuillorvaneDoc& doc, IRegistrationHost& host,
                    const std::vector<std::string>& entries, const CRule& rule);

// A network place that no drive letter maps: a path of the redirector's device, or the UNC
// path that a program file's path of that device becomes.
BOOL IsUnmappedNetworkPath(const std::string& path);

// Entries the road could not handle, listed in the warning look under the text above and
// over the text below; nothing when there are none.
void ShowResultList(IRegistrationHost& host, const std::vector<std::string>& entries,
                    const std::string& above, const std::string& below);

// "file" for one entry, "%d files" for more.
std::string FileCountText(size_t count);
