// A real SMTP server for the tests (Debian's aiosmtpd, through smtp_sink.py): started on
// 127.0.0.1 and a free port, it keeps every message it accepts in a folder, and the
// messages come back parsed by Python's email package.
#pragma once

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// One received message as the parser saw it.
struct SSinkMail
{
    std::string helo;
    std::string mailFrom;
    std::vector<std::string> recipients; // of the envelope
    std::multimap<std::string, std::string> headers;
    std::string dateUtc;                  // the parsed Date, "YYYY-MM-DD hh:mm:ss"
    std::vector<std::string> toAddresses; // parsed from the To header
    std::vector<std::string> body;

    // Names are matched exactly, case included. An absent header and an empty one both give an
    // empty string, and for a repeated name one of its values comes back, so a test about
    // duplicates has to look into headers itself.
    std::string Header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The body without the empty lines.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const auto& l : body)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }
};

// Runs the Python script in two modes: one "serve" child that lives as long as the object, and one
// short "read" child for each call of Mails(). The two share nothing here but the folder, so
// messages can be counted and read while the server goes on running.
class CSmtpSink
{
  public:
    static constexpr const char* PYTHON = "/usr/bin/python3";

    explicit CSmtpSink(const std::string& folder) : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        int in[2], out[2];
        // Close-on-exec matters here: dup2 clears the flag on 0 and 1, so the child keeps just
        // those two ends. A copy of in[1] left in the child would hold its own input open, and the
        // destructor's close would never reach it as end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        const std::string script = Script();
        m_pid = ForkChild(
            [&]
            {
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                ::execl(PYTHON, PYTHON, script.c_str(), "serve", folder.c_str(),
                        static_cast<char*>(nullptr));
                // Reached only if execl failed; 127 is the code a shell gives for a command it
                // cannot find.
                return 127;
            });
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        // The port comes as the first line once the server listens.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        // The line may come in pieces, so reading goes on until a newline is there. The 60 seconds
        // apply to each wait, not to the whole; end of file, as when the child died early, also
        // ends the loop.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 60000) == 1)
        {
            char c[64];
            const ssize_t n = ::read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        ::close(out[0]);
        // "40123\n" gives 40123; an empty or non-numeric line gives 0, which the next check
        // reports.
        m_port = static_cast<unsigned short>(std::atoi(line.c_str()));
        EXPECT_NE(m_port, 0) << "the SMTP server did not start";
    }

    ~CSmtpSink()
    {
        // Still -1 if the constructor gave up at the pipes.
        if (m_input >= 0)
            ::close(m_input); // the server ends when its input closes
        if (m_pid > 0 && WaitChildFor(m_pid, 20000) < 0)
        {
            ::kill(m_pid, SIGKILL);
            // Collects the killed child, so that no zombie is left behind.
            WaitChild(m_pid);
        }
    }

    unsigned short Port() const { return m_port; }

    int Count() const
    {
        int n = 0;
        std::error_code ec;
        // With the error code passed, a folder that cannot be opened counts as 0 messages instead
        // of throwing.
        for (const auto& e : std::filesystem::directory_iterator(m_folder, ec))
            n += e.path().extension() == ".eml" ? 1 : 0;
        return n;
    }
    bool WaitForCount(int n, int ms = 60000) const
    {
        return WaitUntil([&] { return Count() >= n; }, ms);
    }

    // Every message so far, in the order they arrived.
    std::vector<SSinkMail> Mails() const
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return {};
        const std::string script = Script();
        const pid_t pid = ForkChild(
            [&]
            {
                ::dup2(out[1], 1);
                ::execl(PYTHON, PYTHON, script.c_str(), "read", m_folder.c_str(),
                        static_cast<char*>(nullptr));
                return 127;
            });
        ::close(out[1]);
        // Read to the end before waiting for the child: a child whose output fills the pipe would
        // block on writing, and waiting for it first would never return.
        const std::string text = ReadToEnd(out[0]);
        EXPECT_EQ(WaitChild(pid), 0) << "the reader failed";
        return Parse(text);
    }

  private:
    static std::string Script()
    {
        return std::string(QV_TEST_SOURCE_DIR) + "/service/email/smtp_sink.py";
    }

    // Turns the escapes \r, \n and \t back into their characters; a backslash before another
    // character yields that character, so two backslashes give one. A single backslash at the end
    // of the text stays.
    static std::string Unescape(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\\' && i + 1 < text.size())
            {
                const char c = text[++i];
                out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            else
                out += text[i];
        }
        return out;
    }

    // Each line is a key, a tab and a value. "message" opens a new mail and the keys after it fill
    // that mail; lines before the first "message" and unknown keys are skipped.
    static std::vector<SSinkMail> Parse(const std::string& text)
    {
        std::vector<SSinkMail> mails;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            const auto tab = line.find('\t');
            const std::string key = line.substr(0, tab);
            const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
            if (key == "message")
                mails.emplace_back();
            if (mails.empty() || key == "message" || key == "end")
                continue;
            SSinkMail& m = mails.back();
            if (key == "helo")
                m.helo = Unescape(value);
            else if (key == "mail-from")
                m.mailFrom = Unescape(value);
            else if (key == "rcpt")
                m.recipients.push_back(Unescape(value));
            else if (key == "header")
            {
                // A header has a second tab: "header", "Subject", "Blocked". The split comes
                // before the unescaping, so an escaped tab inside the value is not taken for the
                // separator.
                const auto t = value.find('\t');
                m.headers.emplace(value.substr(0, t), Unescape(value.substr(t + 1)));
            }
            else if (key == "date-utc")
                m.dateUtc = value;
            else if (key == "to-address")
                m.toAddresses.push_back(Unescape(value));
            else if (key == "body")
                m.body.push_back(Unescape(value));
        }
        return mails;
    }

    std::string m_folder;
    pid_t m_pid = -1;
    int m_input = -1;
    unsigned short m_port = 0;
};
