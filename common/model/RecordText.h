// Pieces shared by the records' one-line text forms and XML fields.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>
#include <vector>

// The text without white space (blank, tab, line breaks, form feed) at either end.
std::string_view TrimBlanks(std::string_view text);

// A plain decimal conversion as atoi does it: leading white space, a sign, digits; a bad
// number reads as 0. The value is taken modulo 2^32, so "-1" and "4294967295" both give
// all bits set.
LONG ReadDecimal(std::string_view text);
// "%d" of the 32 bits as a signed number.
std::string SignedDecimal(DWORD value);

// FILETIME fields: "%d:%d" (low part, colon, high part, signed decimals).
std::string FileTimeField(const FILETIME& ft);
// Reads "%d:%d"; false (and ft untouched) when the text is not two integers and a colon.
bool ReadFileTimeField(std::string_view text, FILETIME& ft);

// The characters that would split a record text or a line: TAB, VT, CR, LF and NUL.
// Every value from outside (a path, a command line, a name, a description) is checked
// for them before it enters a record text; a Linux file name may hold any of them.
bool IsRecordBreak(char c);
bool HasRecordBreak(std::string_view text);
// Replaces each record break by a blank; returns how many were replaced.
int ReplaceRecordBreaks(std::string& text);
// A copy fit for a log line (record breaks replaced).
std::string LoggableText(std::string_view text);

// The characters of a UTF-8 text, as its limits count them (a byte that begins no valid
// sequence counts as one).
size_t CharacterCount(std::string_view text);

// A 64-bit digest of the bytes: the fingerprint of the text keys (kept in memory only).
ULONGLONG TextFingerprint(std::string_view text);
// TextFingerprint of the fold of an ASCII-only text, folded on the way.
ULONGLONG AsciiFoldFingerprint(std::string_view text);

// The text cut at every separator; "a\t\tb" gives "a", "", "b".
std::vector<std::string_view> SplitFields(std::string_view text, char separator);
