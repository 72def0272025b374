// Launching documents, help pages and the browser: programs are started from their full
// path with an argument vector, so a URL or an address stays one argument whatever quotes it
// holds, and nothing of the caller but its standard input, output and error is inherited.
// One starter per process; tests put a recording one in its place.
#pragma once

#include "platform/base/Types.h"

#include <mutex>
#include <string>
#include <vector>

// The desktop's own openers, started from their full Linux paths: the opener gives a document or
// a URL to the user's default application (machine setting "DesktopOpener", default
// /usr/bin/xdg-open), the mailer a mailto: address to the user's mail composer ("DesktopMailer",
// default /usr/bin/xdg-email).
std::string GetDesktopOpener();
std::string GetDesktopMailer();

class IProgramStarter
{
  public:
    virtual ~IProgramStarter() = default;
    // Starts argv[0] (a full path, already checked) with the arguments; ERROR_SUCCESS or the
    // error of the start. The program runs on its own.
    virtual DWORD Start(const std::vector<std::string>& argv) = 0;
};

// Puts a starter in place (nullptr: the real one again); gives the previous one.
IProgramStarter* SetProgramStarter(IProgramStarter* starter);

// A full path of a program: a Windows path on a drive ("C:\...") or an absolute Linux one.
bool IsFullProgramPath(const std::string& path);

// CreateProcess from an argument vector, without inherited handles: TRUE once started; FALSE
// with the last error otherwise (ERROR_INVALID_PARAMETER for an empty vector,
// ERROR_BAD_PATHNAME when argv[0] is not a full path: there is no search-path lookup).
BOOL ShellStartProgram(const std::vector<std::string>& argv);

// ShellExecute "open" of a document (a full path): the desktop opener with the Linux path as
// its one argument. FALSE with the last error when the document or the opener is missing or
// the start fails.
BOOL ShellOpenDocument(const std::string& path);

// For tests: records every start and answers with the error set (ERROR_SUCCESS at first).
// It puts itself in place for its lifetime.
class CRecordingProgramStarter : public IProgramStarter
{
  public:
    CRecordingProgramStarter();
    ~CRecordingProgramStarter() override;
    CRecordingProgramStarter(const CRecordingProgramStarter&) = delete;
    CRecordingProgramStarter& operator=(const CRecordingProgramStarter&) = delete;

    DWORD Start(const std::vector<std::string>& argv) override;
    void SetError(DWORD error);
    std::vector<std::vector<std::string>> Starts() const;
    void Clear();

  private:
    mutable std::mutex m_lock;
    std::vector<std::vector<std::string>> m_starts;
    DWORD m_error = 0;
    IProgramStarter* m_previous;
};
