/*
 * Builds the strings that the e-mail notifier queues and sends, without any state of its own.
 * BuildProcessText makes the text when a process is queued; the address, header and body functions
 * run when the message goes out. Values lose their line breaks before they enter a line, so one
 * value cannot become two lines. Body text is then split into lines again, with long ones cut and
 * leading dots doubled as SMTP requires.
 */
#include "service/email/MailText.h"

#include "common/model/Process.h"

#include <cstdio>

namespace
{
const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The result points into the caller's text, which has to outlive it; blank text gives an empty
// view.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence (when
// the text holds none that fits, max bytes).
size_t CutPoint(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text.size();
    size_t cut = max;
    // Continuation bytes have the form 10xxxxxx. With max 4 and "abc" followed by the two bytes C3
    // A9, byte 4 is a continuation, so the cut moves back to 3 and the character stays whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // A result of 0 would keep AppendLine looping for ever, since it would never take anything off
    // the line.
    return cut ? cut : max;
}

void AppendLine(std::string& out, std::string_view line)
{
    // Runs at least once, so that an empty line still writes its line end.
    do
    {
        // The extra dot counts towards the line's length.
        const bool stuff = !line.empty() && line.front() == '.';
        const size_t take = CutPoint(line, MAIL_LINE_MAX - (stuff ? 1 : 0));
        // Tested for each piece, because a cut can bring a dot to the start of the next line. The
        // receiving server takes one leading dot off again.
        if (stuff)
            out += '.';
        out.append(line.substr(0, take));
        out += "\r\n";
        line.remove_prefix(take);
    } while (!line.empty());
}
} // namespace

std::string RemoveLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    return out;
}

std::string BuildProcessText(const CProcess& p)
{
    // A parent ID of -1 means none and leaves the value empty.
    const std::string parentPid = p.GetPPid() == -1 ? "" : std::to_string(p.GetPPid());
    std::string text;
    auto line = [&text](const char* label, std::string_view value)
    {
        text += label;
        text += RemoveLineBreaks(value);
        text += "\r\n";
    };
    line("PID: ", std::to_string(static_cast<unsigned long>(p.GetPid())));
    line("Status: ", p.GetStatusName());
    line("Name: ", p.GetProcessName());
    line("Path: ", p.GetFullPath());
    line("Command Line: ", p.GetCommandLine());
    line("Logon ID: ", p.GetLogonId());
    line("User: ", p.GetUser());
    line("Parent Name: ", p.GetParent());
    line("Parent PID: ", parentPid);
    line("Timestamp: ", p.GetTimestampText());
    return text;
}

std::string EnvelopeAddress(std::string_view setting)
{
    std::string_view address = Trim(setting);
    const auto open = address.find('<');
    if (open != std::string_view::npos)
    {
        // "Alerts <ops>" gives "<ops>". Without a closing bracket the whole trimmed setting is
        // used, and an empty setting gives "<>".
        const auto close = address.find('>', open + 1);
        if (close != std::string_view::npos)
            address = Trim(address.substr(open + 1, close - open - 1));
    }
    return "<" + RemoveLineBreaks(address) + ">";
}

std::string DateHeader(const SYSTEMTIME& utc)
{
    // A month outside 1 to 12 must not index the table.
    const char* month = utc.wMonth >= 1 && utc.wMonth <= 12 ? MONTHS[utc.wMonth - 1] : "???";
    char text[64];
    std::snprintf(text, sizeof text, "Date: %d %s %02d %02d:%02d:%02d UT", utc.wDay, month,
                  utc.wYear, utc.wHour, utc.wMinute, utc.wSecond);
    return text;
}

std::string ToHeader(const std::vector<std::string>& recipients)
{
    std::string line = "To: ";
    bool first = true;
    for (const auto& r : recipients)
    {
        const std::string item = (first ? "" : ", ") + RemoveLineBreaks(r);
        // Stops at the first recipient that does not fit. This shortens only the visible header;
        // SendMail still names every recipient to the server.
        if (line.size() + item.size() > MAIL_LINE_MAX)
            break;
        line += item;
        first = false;
    }
    return line;
}

std::string HeaderLine(std::string_view name, std::string_view value)
{
    std::string line = std::string(name) + ": " + RemoveLineBreaks(value);
    // The limit covers the name and the value together; the cut never lengthens the line.
    line.resize(CutPoint(line, MAIL_LINE_MAX));
    return line;
}

// Takes lines ending in CR LF or LF alone: "a\r\n\r\nb" gives "a", an empty line and "b". A final
// line break adds no extra line, and empty text adds nothing.
void AppendMessageLines(std::string& out, std::string_view text)
{
    while (!text.empty())
    {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        AppendLine(out, line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}
