// Update Checksum of the list panes: after the user's confirmation the host stores the
// current checksum of each entry's program file and judges the file's processes again; the
// files it could not update are listed afterwards.
//
// Entries are program-file or process record texts (they hold a tab) or plain paths.
#pragma once

#include "console/registration/RegistrationHost.h"

#include <string>
#include <vector>

class CQuillorvaneDoc;

constexpr const char* CHECKSUM_QUESTION_FORMAT =
    "Do you want to update the checksum for the following %s?";
constexpr const char* CHECKSUM_FAILED_ABOVE = "The following file(s) could not be updated:";
constexpr const char* CHECKSUM_FAILED_BELOW =
    "Please ensure that the file(s) actually exist on the host. For additional information "
    "about this error, check the host log file.";

// FALSE when the user did not confirm; TRUE otherwise, also when files failed (listed).
BOOL UpdateChecksums(CQuillorvaneDoc& doc, IRegistrationHost& host,
                     const std::vector<std::string>& entries);
