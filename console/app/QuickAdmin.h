// Quick administration: the request of the blocked-process dialog about one process,
// carried out without the console's main window. The console connects to the local
// service, registers the process's program file into a rule or the Quarantine, accepts its
// changed checksum or allows its command line, re-applies the rules to the program, brings
// the process to the front and has the host save its configuration.
#pragma once

#include "platform/ui/Window.h"

#include <string>

class CLocalServiceControl;
class CQuillorvaneDoc;
class CQVCmdLine;

class CQuickAdmin
{
  public:
    CQuickAdmin(CQuillorvaneDoc& doc, CLocalServiceControl& service);

    // Runs one request (command letters i, q, u and c); TRUE when it was carried out.
    BOOL Run(const CQVCmdLine& line);

  private:
    // "i": the rule-choice dialog (CPromptInsertIntoDlg) owned by the window that asked, in
    // topmost mode at its position; TRUE for OK with the chosen name.
    BOOL ChooseRule(const CQVCmdLine& line, std::string& rule);
    // The error line, and the same for the user: nobody else would learn of it.
    BOOL Fail(const char* file, int line, const std::string& text);

    CQuillorvaneDoc& m_doc;
    CLocalServiceControl& m_service;
};
