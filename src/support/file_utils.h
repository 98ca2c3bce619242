// Whole text files: read and written in the scripting runtime's stream formats, and UTF-8 without a
// byte-order mark (every XML recordset file). Paths may use '\' or '/'.
//
// Encoding codes: 1 Unicode (UTF-16LE; written with a byte-order mark), 2 the system default, any
// other (callers pass 0) ANSI; the system default is the ANSI code page (codepage::AnsiCodePage,
// Windows-1252 unless configured).
#pragma once

#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw::basFileUtils {

// The whole text of the file, cut at its first NUL; empty when the file is missing, empty or
// unreadable (failures are logged).
std::string GetBodyFromTextFile(std::string_view path, Long encoding);
// The file holds exactly the text afterwards (created when missing). When the text holds a
// character the encoding cannot take, the file is written with WriteUTF8TextFile instead. A failure is
// logged; the result then is false (true when the file was written).
bool WriteBodyToTextFile(std::string_view path, std::string_view text, Long encoding);
// Stream format of an encoding code: 1 -> -1, 2 -> -2, other -> 0.
Long GetFSOTxtFileFormat(Long encoding);
// The file holds the text in UTF-8 afterwards, without byte-order mark or added line end. The text
// loses its leading and trailing spaces and, once, a leading U+00EF U+00BB U+00BF (a UTF-8 mark read
// as ANSI). An empty text leaves an empty file.
bool WriteUTF8TextFile(std::string_view path, std::string_view text);
// The text in the code page (65001 UTF-8, 1252, ...), without terminating NUL. Characters the code
// page lacks become '?'. For a code page this machine cannot convert, the text's UTF-16LE bytes.
Bytes UnicodeToMultiByte(std::string_view text, Long codePage);

}  // namespace tw::basFileUtils
