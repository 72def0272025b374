// The item texts that procedures hand out in their fixed arrays of 1024 or 1025 bytes: a
// text of up to 1023 characters goes whole with its NUL; a longer one is cut to its first
// 1023 characters and a NUL, and a WARNING line of the item's kind shows the end of what
// was written, so that a cut record can be found in the log.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <string>

class CProcess;
class CRule;

// The longest item text a client receives.
constexpr size_t LIST_ITEM_MAX_CHARS = 1023;
// How much of the end of a cut text its WARNING line shows.
constexpr size_t LIST_ITEM_TAIL_CHARS = 99;

// Each writes the item's record text into buffer (size bytes, at least 1) and returns TRUE
// when it went whole, FALSE when it was cut (after the WARNING line).
// A process: "PROCESS INFO TRUNCATED: pid=..., name=..., buf="...<end>"".
BOOL WriteProcessItem(char* buffer, size_t size, const CProcess& process);
// A program file, or any other text: "STRING TRUNCATED: buf="...<end>"".
BOOL WriteTextItem(char* buffer, size_t size, const std::string& text);
// A rule: "RULE INFO TRUNCATED!!".
BOOL WriteRuleItem(char* buffer, size_t size, const CRule& rule);
