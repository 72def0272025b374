/*
 * Gathers an object's error entries in one heap buffer that the object owns and that grows in
 * steps of 1024 bytes. The setters build an entry and pass it to Append, which creates a missing
 * buffer, enlarges a full one and copies the entry behind the existing text. m_capacity counts all
 * bytes and m_free those left after the text and its terminator, so the text length is always
 * m_capacity - 1 - m_free.
 */
#include "libs/sdmextend/SDMError.h"

#include "platform/base/Errors.h"

#include <cstring>
#include <new>
#include <string>

namespace
{
constexpr size_t FIRST_SIZE = 1025;
constexpr size_t GROWTH = 1024;

size_t Length(const char* text)
{
    return text ? std::strlen(text) : 0;
}

std::string Text(const char* text)
{
    return text ? text : "";
}
} // namespace

CSDMError::CSDMError()
{
    InitializeErrorBuffer();
}

CSDMError::~CSDMError()
{
    FreeErrorBuffer();
}

CSDMError::CSDMError(const CSDMError& other)
{
    InitializeErrorBuffer();
    const char* text = other.GetLastError();
    Append(text, Length(text));
}

CSDMError& CSDMError::operator=(const CSDMError& other)
{
    if (this != &other)
    {
        const std::string text = other.GetLastError();
        ClearErrorBuffer();
        Append(text.c_str(), text.size());
    }
    return *this;
}

BOOL CSDMError::InitializeErrorBuffer()
{
    // Releases the earlier buffer on a repeated call; in a constructor the pointer is still null
    // and deleting it does nothing.
    FreeErrorBuffer();
    m_buffer = new (std::nothrow) char[FIRST_SIZE];
    if (!m_buffer)
        return 0;
    m_buffer[0] = '\0';
    m_capacity = FIRST_SIZE;
    m_free = FIRST_SIZE - 1;
    return 1;
}

void CSDMError::FreeErrorBuffer()
{
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_free = 0;
}

// Keeps the grown capacity for later entries; only the text is dropped.
void CSDMError::ClearErrorBuffer()
{
    if (!m_buffer)
        return;
    m_buffer[0] = '\0';
    m_free = m_capacity - 1;
}

// The caller must pass a needed value of at least strlen(text), since the copy below relies on it
// for room.
void CSDMError::Append(const char* text, size_t needed)
{
    if (!m_buffer && !InitializeErrorBuffer())
        return;
    size_t capacity = m_capacity;
    size_t free = m_free;
    // Equality also grows, so at least one byte stays free: 1024 bytes for a fresh buffer (1024
    // free) raise the capacity to 2049.
    while (needed >= free)
    {
        capacity += GROWTH;
        free += GROWTH;
    }
    if (capacity != m_capacity)
    {
        char* grown = new (std::nothrow) char[capacity];
        if (!grown)
            return;
        // The count is the old text with its terminator, 1 byte for an empty buffer. On a failed
        // allocation above, the old text stays as it was.
        std::memcpy(grown, m_buffer, m_capacity - m_free);
        delete[] m_buffer;
        m_buffer = grown;
        m_capacity = capacity;
    }
    // Capacity and free space grew by the same amount, so this is still the old text length: 1025
    // - 1 - 1014 = 10, or 2049 - 1 - 2038 = 10 after growth.
    const size_t used = m_capacity - 1 - free;
    const size_t length = std::strlen(text);
    std::memcpy(m_buffer + used, text, length + 1);
    m_free = free - length;
}

void CSDMError::SetLastError(const char* text)
{
    Append(text ? text : "", Length(text));
}

void CSDMError::SetLastError(const char* a, const char* b, const char* c)
{
    const std::string entry = "\nError: " + Text(a) + "::" + Text(b) + "::" + Text(c);
    Append(entry.c_str(), Length(a) + Length(b) + Length(c) + 13);
}

void CSDMError::SetFormatedSystemLastError(const char* a, const char* b, const char* c)
{
    // Read before the entry is built, so that later calls cannot replace the thread's error code.
    // The "::" is needed because the member GetLastError hides the system function.
    const std::string system = GetErrorText(::GetLastError());
    const std::string entry =
        "\nError: " + Text(a) + "::" + Text(b) + "::" + Text(c) + " - " + system;
    Append(entry.c_str(), Length(a) + Length(b) + Length(c) + system.size() + 17);
}

const char* CSDMError::GetLastError() const
{
    return m_buffer ? m_buffer : "";
}
