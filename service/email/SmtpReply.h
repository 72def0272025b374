// Replies of an SMTP server, read as whole lines up to the last line of a multi-line reply,
// however the server's packets cut them.
#pragma once

#include "service/email/MvSocket.h"

#include <string>
#include <string_view>

// The most a reply may hold before it counts as no reply.
constexpr size_t SMTP_REPLY_MAX = 64 * 1024;
// What one receive takes at most.
constexpr int SMTP_RECEIVE_CHUNK = 2047;

// The decimal digits at the start of a reply line; 0 when there are none.
int SmtpReplyCode(std::string_view line);
// A line "ddd-..." is followed by more lines of the same reply.
bool IsSmtpContinuation(std::string_view line);

class CSmtpReplyReader
{
  public:
    explicit CSmtpReplyReader(CMvSocket& socket) : m_socket(socket) {}

    // The code of the next reply (that of its last line); 0 when nothing (or no whole
    // reply within the limits) arrived, or the reply's lines do not begin with a code.
    int Read();
    // The last line of the last reply read, without its line break (empty when none).
    const std::string& GetLastLine() const { return m_lastLine; }

  private:
    // Takes one whole line out of what has arrived, receiving more as needed.
    bool ReadLine(std::string& line, size_t& budget);

    CMvSocket& m_socket;
    std::string m_pending; // received, not yet taken
    std::string m_lastLine;
};
