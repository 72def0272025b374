// What the setup wizard learns about the host before it offers anything: the default
// script patterns, the five candidate lists, the duplicates among them and which of their
// files the host has. Everything goes through the document's procedures.
#pragma once

#include "console/panes/setup/SetupItem.h"
#include "platform/ui/Window.h"

class CQuillorvaneDoc;

constexpr const char* SETUP_SCAN_FAILED = "Unexpected error. See the Quillorvane error log file.";

// The host keeps a list it already has; one without patterns (or that cannot tell) gets
// the 21 default file-name patterns, enabled.
void SetDefaultScriptPatterns(CQuillorvaneDoc& doc);

// Each scan appends to its list; a failure is logged and shown, and leaves the list as far
// as it got.
void ScanSystemPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);
void ScanStartupPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);
void ScanScreenSavers(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);
void ScanMiscPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);
void ScanCurrentProcesses(CQuillorvaneDoc& doc, CSetupChoices& choices);

// Removes the running programs that another list already allows.
void RemoveDuplicates(CSetupChoices& choices);
// Asks the host for each candidate whether its file exists, in the batch dialog over the
// owner; FALSE when the administrator stopped it (the rest count as missing).
BOOL ExamineCandidates(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);

// The whole start-up pass in its order: patterns, the five scans, duplicates, examining.
void RunSetupScans(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner);

// The rule name of the running programs: "Current yyyy-mm-dd" of today's local date.
std::string CurrentRuleName();

// The program that shows an RTF document on this desktop, or empty: the MIME default for
// RTF, else the word processors the desktop associates with text documents.
std::string FindReadmeReader();
