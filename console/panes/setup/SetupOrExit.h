// The console's set-up-or-exit start ("/Z"), which installations run: a host not yet
// configured gets the setup wizard; a configured one has every stored checksum renewed,
// its shield mode set as asked, and its Quarantine rule and script patterns made sure of.
// The console ends afterwards.
#pragma once

#include "console/shell/QVCmdLine.h"

#include <string>

class CQuillorvaneDoc;

// The exit codes of the mode.
constexpr int SETUP_OR_EXIT_DONE = 0;
constexpr int SETUP_OR_EXIT_FAILED = 1; // a step failed or the setup was cancelled
constexpr int SETUP_OR_EXIT_NO_LOGIN = 2;

// Logs in to the local host as the account the console runs as (the host knows it by the
// local channel; it must be an administrator), does the work and disconnects. Windows are
// owned by the command line's parent window.
int RunSetupOrExit(CQuillorvaneDoc& doc, const CQVCmdLine& line, const std::string& account);
