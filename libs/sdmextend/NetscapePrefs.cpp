// Netscape's "prefs.js": reading its proxy preferences and writing new ones.
#include "libs/sdmextend/ProxyCmp.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Strips blanks, tabs and quotes from both ends in one pass, in any mixture; those inside the text
// stay. Text made only of such characters gives an empty result.
std::string TrimQuotes(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\"");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\"");
    return text.substr(first, last - first + 1);
}

// Used for log messages, so that a refused value cannot start a log line of its own.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// What may stand inside a quoted preference value: no quote, backslash, line break or other
// control character that would end the string or the line.
bool IsSafeText(const std::string& text)
{
    // The unsigned type matters: as signed char, bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as control characters.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

// A host name, address or "[v6]" address; or a URL-like text for hosts that carry a scheme.
bool IsValidHost(const std::string& host)
{
    // Empty means that the protocol has no proxy; ApplyNsProxySettings then writes no line for it.
    if (host.empty())
        return true;
    // isalnum needs a non-negative value, hence unsigned char. Quotes, backslashes, blanks and
    // line breaks are outside the set, so a host cannot end the quoted string it is written into.
    for (const unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
              c == ']' || c == '/'))
            return false;
    return true;
}

bool IsValidPort(const std::string& port)
{
    if (port.empty())
        return true;
    // Five digits are enough for 65535 and keep strtol well within the range of long. "99999"
    // passes here and is refused by the range test below.
    if (port.size() > 5)
        return false;
    // A port is written without quotes, so anything but digits would become part of the script;
    // this also rules out a sign or blanks, which strtol would accept.
    for (const unsigned char c : port)
        if (!std::isdigit(c))
            return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// The lines of a text with their ends ("\r\n", "\n" or none for a last line without one).
struct SLine
{
    std::string text;
    std::string end;
};

// Joining each text and end again gives the content unchanged. "a\r\nb" becomes "a" with "\r\n"
// and "b" with no end; a line end at the very end of the content adds no empty line after it.
std::vector<SLine> SplitLines(const std::string& content)
{
    std::vector<SLine> lines;
    size_t start = 0;
    while (start < content.size())
    {
        const size_t lf = content.find('\n', start);
        if (lf == std::string::npos)
        {
            lines.push_back({content.substr(start), ""});
            break;
        }
        size_t textEnd = lf;
        std::string end = "\n";
        // The first test keeps the look back inside the current line, and inside the content when
        // an empty line comes first.
        if (textEnd > start && content[textEnd - 1] == '\r')
        {
            --textEnd;
            end = "\r\n";
        }
        lines.push_back({content.substr(start, textEnd - start), end});
        start = lf + 1;
    }
    return lines;
}

// Chooses the lines that ApplyNsProxySettings drops before it writes its own. The wais preferences
// are kept because nothing here writes them anew. The match on "network.hosts.socks_server" covers
// "network.hosts.socks_serverport" as well.
bool IsProxyLine(const std::string& line)
{
    return (line.find("network.proxy.") != std::string::npos &&
            line.find("network.proxy.wais") == std::string::npos) ||
           line.find("network.hosts.socks_server") != std::string::npos;
}

bool ReadWhole(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Checking the open descriptor, not the path, makes sure that the file tested is the file
    // read. Folders and devices are refused.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    content.clear();
    char piece[1023];
    while (ok)
    {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        // A read interrupted by a signal has delivered nothing and is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Content keeps the pieces read so far, so callers must not use it after false.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        content.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Replaces the file through a temporary file beside it and a rename, keeping its mode.
bool ReplaceFile(const std::string& path, const std::string& content)
{
    struct stat st
    {
    };
    // Without a file to take them from, the new one is private to the current user, whose ids also
    // make the ownership step below do nothing.
    if (::stat(path.c_str(), &st) != 0)
    {
        st.st_mode = 0600;
        st.st_uid = ::geteuid();
        st.st_gid = ::getegid();
    }
    // Only the permission bits are carried over; the file type and the set-id bits in st_mode are
    // left out.
    const mode_t mode = st.st_mode & 0777;
    const std::string temporary = path + ".qvtmp";
    // O_NOFOLLOW makes the open fail if a symbolic link stands at the temporary name, instead of
    // writing to the link's target.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The file stays its owner's when another user (the service) applies it.
    if (st.st_uid != ::geteuid())
        (void)::fchown(fd, st.st_uid, st.st_gid);
    // The text must be complete and flushed before the rename; until then the old preferences
    // remain in place untouched.
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace

// Takes one line apart by position, without parsing the script. From
// user_pref("network.proxy.http_port", 8080); the name is the text between prefix and comma,
// trimmed to http_port, and the value is the text up to the bracket, trimmed to 8080. Returns 0
// with both outputs empty for lines without a prefix or a comma.
BOOL CProxyCmp::ParseNS_PrefsRows(const std::string& line, std::string& name, std::string& value)
{
    name.clear();
    value.clear();
    size_t at = line.find("network.proxy.");
    if (at == std::string::npos)
        at = line.find("network.hosts.");
    if (at == std::string::npos)
        return 0;
    const size_t start = at + 14; // both prefixes have 14 characters
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos)
        return 0;
    // Only the first comma divides name and value, so a bypass list may contain more. Without a
    // closing bracket the value runs to the end of the line.
    const size_t close = line.find(')', comma);
    name = TrimQuotes(line.substr(start, comma - start));
    value = TrimQuotes(
        line.substr(comma + 1, close == std::string::npos ? std::string::npos : close - comma - 1));
    return 1;
}

BOOL CProxyCmp::ParseNS_Prefs(const std::string& folder)
{
    const std::string windows = folder + "\\prefs.js";
    const auto path = WindowsPathToLinux(windows);
    std::string content;
    if (!path || ::access(path->c_str(), R_OK) != 0)
    {
        SDM_LOG_ERROR(ESdmLogArea::Netscape,
                      "Could not open the preferences file:\n'%s'\nfor the selected user.",
                      windows.c_str());
        return 0;
    }
    if (!ReadWhole(*path, content))
    {
        CmpMessageBox("Error Parsing Netscape Prefs File!", MB_ICONSTOP);
        return 0;
    }
    std::string hosts[PROXY_PROTOCOLS], ports[PROXY_PROTOCOLS];
    std::string url, bypass;
    int type = NS_TYPE_UNKNOWN;
    // Maps preference names to the fields they fill. SOCKS has two spellings for host and port,
    // matching the two forms that ApplyNsProxySettings writes, and both lead to the same field.
    struct
    {
        const char* name;
        std::string* field;
    } const fields[] = {
        {"ftp", &hosts[PROXY_FTP]},
        {"ftp_port", &ports[PROXY_FTP]},
        {"gopher", &hosts[PROXY_GOPHER]},
        {"gopher_port", &ports[PROXY_GOPHER]},
        {"http", &hosts[PROXY_HTTP]},
        {"http_port", &ports[PROXY_HTTP]},
        {"ssl", &hosts[PROXY_HTTPS]},
        {"ssl_port", &ports[PROXY_HTTPS]},
        {"socks", &hosts[PROXY_SOCKS]},
        {"socks_server", &hosts[PROXY_SOCKS]},
        {"socks_port", &ports[PROXY_SOCKS]},
        {"socks_serverport", &ports[PROXY_SOCKS]},
        {"autoconfig_url", &url},
        {"no_proxies_on", &bypass},
    };
    for (const SLine& line : SplitLines(content))
    {
        std::string name, value;
        if (!ParseNS_PrefsRows(line.text, name, value))
            continue;
        // The type is a number and not a text field, so it is handled before the table.
        if (EqualNoCase(name, "type"))
        {
            type = std::atoi(value.c_str());
            continue;
        }
        // Whole names are compared, so "http" does not catch "http_port". A later line overwrites
        // an earlier one, so the last of several duplicates counts.
        for (const auto& f : fields)
            if (EqualNoCase(name, f.name))
                *f.field = value;
    }
    // The members change only here, after the file has been read, so an earlier failure leaves the
    // previous settings standing.
    m_strNsProxyList = MakeNsProxyList(hosts, ports);
    m_strNsAutoConfigURL = url;
    m_strNsBypass = bypass;
    // Types 0, 1 and 2 are kept; a 5, for example, is stored as NS_TYPE_UNKNOWN, as is a file with
    // no type line.
    m_nNsType = type >= 0 && type <= 2 ? static_cast<BYTE>(type) : NS_TYPE_UNKNOWN;
    return 1;
}

// Checks every value before touching the file, then copies all lines except the proxy ones,
// appends the new preferences and replaces the file in one step. An empty value therefore removes
// its preference, since the old line is dropped and no new one is written.
BOOL CProxyCmp::ApplyNsProxySettings(const std::string (&hosts)[PROXY_PROTOCOLS],
                                     const std::string (&ports)[PROXY_PROTOCOLS], DWORD type,
                                     const std::string& url, const std::string& bypass,
                                     const std::string& prefsFile)
{
    // One bad host or port refuses the whole set, so the file does not end up with half of the new
    // settings.
    for (int p = 0; p < PROXY_PROTOCOLS; ++p)
    {
        if (!IsValidHost(hosts[p]) || !IsValidPort(ports[p]))
        {
            SDM_LOG_ERROR(ESdmLogArea::Netscape,
                          "NS proxy settings not applied: invalid host or port '%s' '%s'",
                          OneLine(hosts[p]).c_str(), OneLine(ports[p]).c_str());
            return 0;
        }
    }
    // Both texts go between quotes without escaping, so characters that would need it are refused
    // here.
    if (!IsSafeText(url) || !IsSafeText(bypass))
    {
        SDM_LOG_ERROR(ESdmLogArea::Netscape,
                      "NS proxy settings not applied: invalid URL or bypass list '%s' '%s'",
                      OneLine(url).c_str(), OneLine(bypass).c_str());
        return 0;
    }
    const auto path = WindowsPathToLinux(prefsFile);
    std::string content;
    if (!path || !ReadWhole(*path, content))
    {
        SDM_LOG_ERROR(ESdmLogArea::Netscape, "Can't open NS Prefs file: \n\n%s\n",
                      OneLine(prefsFile).c_str());
        return 0;
    }
    const std::vector<SLine> lines = SplitLines(content);
    // New lines end as the file's own lines do.
    std::string eol = "\r\n";
    for (const SLine& line : lines)
        if (!line.end.empty())
        {
            eol = line.end;
            break;
        }
    std::string out;
    for (const SLine& line : lines)
    {
        if (IsProxyLine(line.text))
            continue;
        // A last line without an end gets one; otherwise the first new preference would be joined
        // to it.
        out += line.text + (line.end.empty() ? eol : line.end);
    }
    // Version 6 keeps SOCKS under "network.proxy."; for other versions the "network.hosts." names
    // are written.
    const bool ns6 = CSDMBrowser::GetNSVersion() == 6;
    auto text = [&](const char* name, const std::string& value)
    {
        if (!value.empty())
            out += SdmFormat("user_pref(\"%s\", \"%s\");", name, value.c_str()) + eol;
    };
    // Numbers go without quotes, which is why the port check above must have passed.
    auto number = [&](const char* name, const std::string& value)
    {
        if (!value.empty())
            out += SdmFormat("user_pref(\"%s\", %s);", name, value.c_str()) + eol;
    };
    text(ns6 ? "network.proxy.socks" : "network.hosts.socks_server", hosts[PROXY_SOCKS]);
    number(ns6 ? "network.proxy.socks_port" : "network.hosts.socks_serverport", ports[PROXY_SOCKS]);
    text("network.proxy.autoconfig_url", url);
    text("network.proxy.ftp", hosts[PROXY_FTP]);
    number("network.proxy.ftp_port", ports[PROXY_FTP]);
    text("network.proxy.gopher", hosts[PROXY_GOPHER]);
    number("network.proxy.gopher_port", ports[PROXY_GOPHER]);
    text("network.proxy.http", hosts[PROXY_HTTP]);
    number("network.proxy.http_port", ports[PROXY_HTTP]);
    text("network.proxy.no_proxies_on", bypass);
    text("network.proxy.ssl", hosts[PROXY_HTTPS]);
    number("network.proxy.ssl_port", ports[PROXY_HTTPS]);
    // For any other type the old line is still gone, so the file then has no type preference.
    if (type == 1 || type == 2)
        out +=
            SdmFormat("user_pref(\"network.proxy.type\", %u);", static_cast<unsigned>(type)) + eol;
    if (!ReplaceFile(*path, out))
    {
        CmpMessageBox("File Error #6: Error Writing NS Prefs File!", MB_ICONSTOP);
        return 0;
    }
    return 1;
}
