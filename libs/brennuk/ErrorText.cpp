#include "libs/brennuk/ErrorText.h"

#include "libs/brennuk/Brennuk.h"
#include "platform/base/Errors.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace
{
constexpr const char* LABEL = "\nError: ";

struct SErrorBuffer
{
    std::vector<char> bytes;
    size_t used = 0; // characters of text, without the NUL

    SErrorBuffer() : bytes(ERROR_TEXT_INITIAL, '\0') {}
};

SErrorBuffer& Buffer()
{
    thread_local SErrorBuffer buffer;
    return buffer;
}

// Makes room for needed more bytes (the Part's rule: grow while needed is not below the
// free room); false past the cap.
bool Reserve(SErrorBuffer& b, size_t needed)
{
    size_t size = b.bytes.size();
    while (needed >= size - b.used)
        size += ERROR_TEXT_STEP;
    if (size > ERROR_TEXT_CAP)
        return false;
    b.bytes.resize(size, '\0');
    return true;
}

bool Append(const std::string& entry)
{
    SErrorBuffer& b = Buffer();
    if (!Reserve(b, entry.size() + 1))
        return false;
    std::memcpy(b.bytes.data() + b.used, entry.data(), entry.size());
    b.used += entry.size();
    b.bytes[b.used] = '\0';
    return true;
}
} // namespace

size_t ErrorTextCapacity()
{
    return Buffer().bytes.size();
}

bool AppendError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return Append(LABEL + text);
}

void AppendSystemError(const char* text)
{
    // The system text keeps its line break, as the message table has it.
    Append(std::string(LABEL) + (text ? text : "") + " - " + GetErrorText(GetLastError()) + "\r\n");
}

extern "C" const char* BK32GetLastError()
{
    return Buffer().bytes.data();
}

extern "C" BOOL BK32ClearErrorBuffer()
{
    SErrorBuffer& b = Buffer();
    b.used = 0;
    b.bytes[0] = '\0';
    return 1;
}

extern "C" BOOL BK32SetLastError(const char* text)
{
    return Append(std::string(LABEL) + (text ? text : "")) ? 1 : 0;
}

extern "C" void BK32SetFormatedSystemLastError(const char* text)
{
    AppendSystemError(text);
}
