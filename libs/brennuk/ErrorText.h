// The library's error text: entries "\nError: <text>" appended oldest first, read with
// BK32GetLastError. Each thread has its own text, so that one caller's entries never mix
// with another's; it starts with room for 1024 characters, grows by 1024 bytes as needed
// and is capped, so a caller that never clears it cannot make it grow without end.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t ERROR_TEXT_INITIAL = 1025;
constexpr size_t ERROR_TEXT_STEP = 1024;
constexpr size_t ERROR_TEXT_CAP = 64 * 1024 + 1;

// The current buffer size of the calling thread's text (what has been allocated).
size_t ErrorTextCapacity();

// Appends with printf formatting; false when the entry would pass the cap.
bool AppendError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends "\nError: ", text, " - " and the system text of the thread's last error.
void AppendSystemError(const char* text);
