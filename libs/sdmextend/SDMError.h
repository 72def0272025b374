// An object's error text: entries appended to one growing buffer ("\nError: a::b::c").
#pragma once

#include "platform/base/Types.h"

#include <cstddef>

class CSDMError
{
  public:
    CSDMError();
    virtual ~CSDMError();
    CSDMError(const CSDMError& other);
    CSDMError& operator=(const CSDMError& other);

    // A new empty buffer of 1025 bytes (1024 free); 1, or 0 when it cannot be had.
    BOOL InitializeErrorBuffer();
    void FreeErrorBuffer();
    void ClearErrorBuffer();
    // Appends the text unchanged.
    void SetLastError(const char* text);
    // Appends "\nError: ", a, "::", b, "::", c.
    void SetLastError(const char* a, const char* b, const char* c);
    // The same followed by " - " and the system message of the thread's last error.
    void SetFormatedSystemLastError(const char* a, const char* b, const char* c);
    // The text; never null while the object has a buffer ("" after a failed allocation).
    const char* GetLastError() const;

  private:
    // Grows the buffer until needed bytes fit, then appends text; nothing when it cannot.
    void Append(const char* text, size_t needed);

    char* m_buffer = nullptr;
    size_t m_free = 0;
    size_t m_capacity = 0;
};
