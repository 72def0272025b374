/*
 * Cuts the bytes of a mail server into lines and reads them until one is not marked as continued.
 * Bytes received beyond a line stay pending in the reader for the next line or reply, so one
 * reader has to serve the whole connection.
 */
#include "service/email/SmtpReply.h"

int SmtpReplyCode(std::string_view line)
{
    int code = 0;
    // Nine digits at most, since 999999999 still fits an int.
    for (size_t i = 0; i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    return code;
}

bool IsSmtpContinuation(std::string_view line)
{
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    return digits > 0 && digits < line.size() && line[digits] == '-';
}

bool CSmtpReplyReader::ReadLine(std::string& line, size_t& budget)
{
    for (;;)
    {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            // The budget covers the whole reply, line feeds included, so many short lines use it
            // up just as one long line does.
            if (end + 1 > budget)
                return false;
            budget -= end + 1;
            line.assign(m_pending, 0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_pending.erase(0, end + 1);
            return true;
        }
        // An unfinished line already over the budget cannot become acceptable, so receiving stops.
        if (m_pending.size() > budget)
            return false;
        char buffer[SMTP_RECEIVE_CHUNK + 1];
        int size = SMTP_RECEIVE_CHUNK;
        if (!m_socket.Receive(buffer, &size))
            return false;
        m_pending.append(buffer, static_cast<size_t>(size));
    }
}

int CSmtpReplyReader::Read()
{
    m_lastLine.clear();
    size_t budget = SMTP_REPLY_MAX;
    std::string line;
    do
    {
        if (!ReadLine(line, budget))
            return 0;
        m_lastLine = line;
    } while (IsSmtpContinuation(line));
    return SmtpReplyCode(m_lastLine);
}
