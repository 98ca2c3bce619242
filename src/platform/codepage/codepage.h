// Code-page conversion (through iconv) and whole text files in the scripting runtime's three stream
// formats. Texts are UTF-8 in the program; the code page names the bytes on the other side.
#pragma once

#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw::codepage {

constexpr Long kUtf8 = 65001;
constexpr Long kUtf16LE = 1200;
constexpr Long kUtf16BE = 1201;
constexpr Long kWindows1252 = 1252;

// The iconv name of a Windows code page number (1252 -> "WINDOWS-1252", 65001 -> "UTF-8", 437 ->
// "CP437", 28591 -> "ISO-8859-1", ...); empty when the number is not one this machine converts.
std::string IconvName(Long codePage);
bool IsSupported(Long codePage);

// What to do with a character the code page has no byte for (and with bytes of the text that are
// not UTF-8).
enum class Unmappable {
  Fail,     // raise error 5 "Invalid procedure call or argument"
  Replace,  // write the code page's '?' instead (the platform's default character)
};

// The UTF-8 text in the code page's bytes, without any byte-order mark or terminating NUL.
// Raises error 5 for a code page that is not supported. In Windows-1252, U+0081, U+008D, U+008F,
// U+0090 and U+009D become the bytes of the same number (what ToUtf8 reads those bytes as).
Bytes FromUtf8(std::string_view text, Long codePage, Unmappable mode);
// The bytes of the code page as UTF-8. A byte sequence without a character becomes U+FFFD, except
// in Windows-1252, where the five unassigned bytes stand for U+0081, U+008D, U+008F, U+0090 and
// U+009D (as the platform's own conversion reads them).
std::string ToUtf8(std::string_view bytes, Long codePage);

// The code page of the "ANSI" stream format and of the system default: Windows-1252 unless
// SetAnsiCodePage or the environment variable TW_ANSI_CODEPAGE (a number) says otherwise.
Long AnsiCodePage();
void SetAnsiCodePage(Long codePage);  // 0 restores the default

// Stream formats of the scripting runtime's text files.
enum StreamFormat : Long {
  kStreamAnsi = 0,            // the ANSI code page
  kStreamUnicode = -1,        // UTF-16 little-endian; written with a byte-order mark, read with or without
  kStreamSystemDefault = -2,  // the system default, which is the ANSI code page here
};

// The whole text of the file in the stream format (a UTF-16 byte-order mark is skipped).
// Errors: 53 "File not found", 62 "Input past end of file" (the file holds no character),
// 70 "Permission denied", 75 "Path/File access error".
std::string ReadTextFile(const std::string& path, Long format);
// Replaces the file's content with the text in the stream format (creating the file). A character
// the format cannot take raises error 5 "Invalid procedure call or argument" before the file is
// touched. Other errors: 70, 75, 76 "Path not found".
void WriteTextFile(const std::string& path, std::string_view text, Long format);

}  // namespace tw::codepage
