// Mailslots: one-way channels of whole messages, named "\\.\mailslot\<name>". A mailslot is
// a Unix datagram socket in the user's own folder of the run folder: its reader (CreateMailslot)
// binds it, a writer (CreateFile on the name) sends one datagram per message. A message to a
// mailslot that no reader holds fails, and so does one whose reader went away.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <sys/types.h>

// The socket that stands for a mailslot name ("\\.\mailslot\a\b" and "a\b" alike); empty
// for a name that is no mailslot name. The one place that decides where mailslots live.
std::string GetMailslotPath(std::string_view mailslotName);

// Who sent a message, as the kernel vouches for it.
struct SMailslotSender
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The reading end (CreateMailslot). Only messages from root and from the reader's own user
// are taken; others are dropped, so no other user can put texts in front of the reader.
class CMailslotReader
{
  public:
    CMailslotReader() = default;
    ~CMailslotReader();
    CMailslotReader(const CMailslotReader&) = delete;
    CMailslotReader& operator=(const CMailslotReader&) = delete;

    // ERROR_ALREADY_EXISTS when a live reader holds the name; a socket left behind by a
    // reader of the same user that ended is taken over.
    BOOL Create(std::string_view mailslotName, DWORD maxMessageSize = 65535);
    void Close();
    // ReadFile: the next message (at most maxMessageSize bytes) within timeoutMs
    // (INFINITE: no limit); FALSE with ERROR_SEM_TIMEOUT when none came in time.
    BOOL Read(std::string& message, DWORD timeoutMs, SMailslotSender* sender = nullptr);
    // The socket, for polling together with other descriptors.
    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
    std::string m_path;
    DWORD m_maxMessage = 0;
};

// The writing end (CreateFile with GENERIC_WRITE and OPEN_EXISTING on the mailslot name).
class CMailslotWriter
{
  public:
    CMailslotWriter() = default;
    ~CMailslotWriter() { Close(); }
    CMailslotWriter(const CMailslotWriter&) = delete;
    CMailslotWriter& operator=(const CMailslotWriter&) = delete;

    // ERROR_FILE_NOT_FOUND when no reader holds the mailslot.
    BOOL Open(std::string_view mailslotName);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // WriteFile of one message; FALSE (ERROR_FILE_NOT_FOUND) when the reader went away, and
    // at once when its queue is full.
    BOOL Write(const void* data, DWORD size);

  private:
    int m_fd = -1;
};
