// A small record file of the run folder that several programs change: held under an
// exclusive lock while the object lives, read whole and replaced whole.
#pragma once

#include <string>

class CLockedRecordFile
{
  public:
    // Opens (creating) and locks the file; IsOpen() false with the last error when that
    // fails. A file that another holder removed meanwhile is opened anew. A caller without
    // the right to change the file reads it under a shared lock instead (a missing file
    // reads empty) and its writes change nothing.
    explicit CLockedRecordFile(std::string path);
    ~CLockedRecordFile();
    CLockedRecordFile(const CLockedRecordFile&) = delete;
    CLockedRecordFile& operator=(const CLockedRecordFile&) = delete;

    bool IsOpen() const { return m_fd >= 0 || m_missing; }
    bool IsWritable() const { return m_fd >= 0 && m_writable; }
    // The contents (empty for a new file).
    const std::string& Text() const { return m_text; }
    // Replaces the contents; an empty text removes the file.
    void Write(const std::string& text);

  private:
    std::string m_path;
    std::string m_text;
    int m_fd = -1;
    bool m_writable = true;
    bool m_missing = false;
};
