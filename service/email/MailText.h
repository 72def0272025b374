// The texts of a notification mail: the text of one blocked process, the header lines,
// the body lines as they go over the wire, and the envelope addresses. Whatever comes from
// outside (process fields, settings) loses its line breaks before it enters a line.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

class CProcess;

// The longest line of a message without its CR LF.
constexpr size_t MAIL_LINE_MAX = 998;

// The text without CR, LF and NUL, so that it cannot end a line or a command.
std::string RemoveLineBreaks(std::string_view text);

// The ten lines ("PID: ..." to "Timestamp: ...", each ending in CR LF) of one process.
std::string BuildProcessText(const CProcess& process);

// The address of a MAIL FROM or RCPT TO command in angle brackets: the part between "<"
// and ">" when the setting holds them ("Name <a@b>"), else the whole text, trimmed.
std::string EnvelopeAddress(std::string_view setting);

// "Date: 5 MAR 2024 07:08:09 UT" of a UTC time; "???" for a month out of range.
std::string DateHeader(const SYSTEMTIME& utc);
// "To: " with the recipients joined by ", "; a recipient that would make the line longer
// than a message line may be ends the list there.
std::string ToHeader(const std::vector<std::string>& recipients);
// "<name>: <value>", cut to the longest line.
std::string HeaderLine(std::string_view name, std::string_view value);

// Appends the lines of a text (cut at CR LF or LF) as message lines: each longer line goes
// on in the next ones, a line that begins with "." gets another in front, and every line
// ends with CR LF. A text that ends with its line break adds no empty line for it.
void AppendMessageLines(std::string& out, std::string_view text);
