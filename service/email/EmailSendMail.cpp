// One SMTP dialogue of the e-mail notifier: greeting, HELO, MAIL FROM, RCPT TO for every
// recipient, DATA, the message, its end, QUIT. A reply other than the one expected ends
// the dialogue at once, without QUIT.
#include "common/log/Log.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/net/Resolver.h"
#include "platform/process/Accounts.h"
#include "service/email/EmailNotifier.h"
#include "service/email/MailText.h"
#include "service/email/MvSocket.h"
#include "service/email/SmtpReply.h"

namespace
{
constexpr size_t COMPUTER_NAME_MAX = 128;
constexpr size_t LOGGED_REPLY_MAX = 200;

// Names the machine in the first line of the message body; a missing name gets a placeholder and a
// long one is cut.
std::string ComputerName()
{
    std::string name = RemoveLineBreaks(GetAccountDomainName());
    if (name.empty())
        return "<unknown host>";
    if (name.size() > COMPUTER_NAME_MAX)
        name.resize(COMPUTER_NAME_MAX);
    return name;
}

// Accepts ASCII letters, digits, dots and hyphens only. A name such as "MY_PC" fails for its
// underscore, and HeloName then uses the address instead.
bool IsDomainName(const std::string& name)
{
    if (name.empty() || name.size() > 255)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            return false;
    return true;
}

// A server's line as a log line may hold it.
std::string Printable(const std::string& text)
{
    std::string out = text.substr(0, LOGGED_REPLY_MAX);
    // The cast keeps bytes from 0x80 up intact; where char is signed they would otherwise be
    // negative and become '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}
} // namespace

std::string CEmailNotifier::HeloName(const CMvSocket& socket) const
{
    std::string name;
    if (GetHostName(name) && IsDomainName(name))
        return name;
    // No usable name: this end's address as an address literal.
    CSocketAddress local;
    if (socket.GetLocalAddress(local))
        return local.GetFamily() == AF_INET6 ? "[IPv6:" + local.GetAddressText() + "]"
                                             : "[" + local.GetAddressText() + "]";
    return "[127.0.0.1]";
}

// The result is FALSE in every case, so that a caller can log and leave in one return statement.
// The count is taken now and includes texts queued during the dialogue.
BOOL CEmailNotifier::SendFailed(const char* step, const std::string& why)
{
    LogWarning(__FILE__, __LINE__,
               "E-mail notification through '%s' failed at %s: %s. %d texts kept.",
               Printable(m_server).c_str(), step, why.c_str(), GetQueueCount());
    return FALSE;
}

BOOL CEmailNotifier::Step(CMvSocket& socket, CSmtpReplyReader& replies, const char* step,
                          const std::string& command, int expected, int alsoExpected)
{
    // An empty command only reads, as for the greeting, where the server speaks first.
    if (!command.empty() && !socket.Send(command))
        return SendFailed(step, "not sent (" + GetErrorText(socket.GetLastSocketError()) + ")");
    const int code = replies.Read();
    // Zero means that there is no second expected code; without that test a code of 0 would pass
    // as expected.
    if (code == expected || (alsoExpected != 0 && code == alsoExpected))
        return TRUE;
    if (replies.GetLastLine().empty())
        return SendFailed(step, "no reply (" + GetErrorText(socket.GetLastSocketError()) + ")");
    return SendFailed(step, "reply '" + Printable(replies.GetLastLine()) + "'");
}

BOOL CEmailNotifier::SendMail()
{
    if (GetQueueCount() == 0)
        return TRUE;
    if (m_server.empty())
        return SendFailed("connect", "no SMTP server is set");
    if (m_recipients.empty())
        return SendFailed("RCPT TO", "no recipients are set");

    CMvSocket socket;
    // Attached before Connect, so that StopThread can also break off a connection attempt.
    socket.SetCancelEvent(&m_cancel);
    if (!socket.Connect(m_server.c_str(), "SMTP", 25, EMAIL_CONNECT_SECONDS))
        return SendFailed("connect", GetErrorText(socket.GetLastSocketError()));
    CSmtpReplyReader replies(socket);
    // The order is fixed by SMTP, and the first step that fails skips the rest. HeloName needs the
    // connected socket for its fallback to the local address.
    if (!Step(socket, replies, "greeting", "", 220) ||
        !Step(socket, replies, "HELO", "HELO " + HeloName(socket) + "\r\n", 250) ||
        !Step(socket, replies, "MAIL FROM", "MAIL FROM:" + EnvelopeAddress(m_from) + "\r\n", 250))
        return FALSE;
    // One refused recipient ends the sending for all of them, and the texts stay queued. Code 251
    // says that the server will forward the mail, so it counts as accepted.
    for (const auto& recipient : m_recipients)
        if (!Step(socket, replies, "RCPT TO", "RCPT TO:" + EnvelopeAddress(recipient) + "\r\n", 250,
                  251))
            return FALSE;
    if (!Step(socket, replies, "DATA", "DATA\r\n", 354))
        return FALSE;

    SYSTEMTIME now;
    GetSystemTime(&now);
    // The empty line at the end separates the headers from the body. The helpers strip line breaks
    // from the settings, so a value cannot end the headers early.
    std::string head = DateHeader(now) + "\r\n" + HeaderLine("From", m_from) + "\r\n" +
                       ToHeader(m_recipients) + "\r\n" + HeaderLine("Subject", m_subject) +
                       "\r\n\r\n";
    AppendMessageLines(head,
                       "The following process events has occurred on '" + ComputerName() + "':");
    head += "\r\n";
    if (!socket.Send(head))
        return SendFailed("message", GetErrorText(socket.GetLastSocketError()));
    // Texts queued meanwhile join this message.
    size_t sent = 0;
    std::string text;
    // The mutex is held only while one text is copied, so Notify can append between two sends.
    // Nothing is removed before the end, which keeps the index valid: if a third text arrives
    // while the second is being sent, index 2 finds it and sent becomes 3.
    while (GetQueuedText(sent, text))
    {
        std::string lines;
        AppendMessageLines(lines, text);
        lines += "\r\n";
        if (!socket.Send(lines))
            return SendFailed("message", GetErrorText(socket.GetLastSocketError()));
        ++sent;
    }
    // A line holding a single dot ends the message. Body lines that begin with a dot were given a
    // second one, so none of them can end it early.
    if (!Step(socket, replies, "end of message", "\r\n.\r\n", 250))
        return FALSE;
    // Reached only after the server's 250, so each earlier return keeps the whole queue. Texts
    // added after the last copy lie behind the first sent ones and stay.
    RemoveSent(sent);
    // The result does not matter, as the message is already accepted.
    socket.Send("QUIT\r\n");
    return TRUE;
}
