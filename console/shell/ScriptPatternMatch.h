// Script patterns matched against a command line: a pattern is a regular expression, a
// plain text or a file-name pattern with the wildcards "*" and "?".
#pragma once

#include "common/model/ScriptPattern.h"
#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

// The regular expression of a wildcard pattern: "*" becomes ".*", "?" becomes ".?" (zero or
// one character), and every other metacharacter of the engine is taken literally.
std::string WildcardToRegExp(std::string_view pattern);

// The position of the first match of the first matching pattern, in the list's order, or
// -1. enabled is the host's flag for its whole list: while it is off nothing matches. A
// pattern with an empty text names nothing and is passed over.
int FindScriptPattern(const std::string& commandLine, BOOL enabled,
                      const std::vector<CScriptPattern>& patterns);
