/*
 * Reads and writes whole text files and converts text to the bytes of a code page. Exceptions end
 * here: they are logged and become an empty text, empty bytes or false, so callers must check
 * results rather than catch. WriteBodyToTextFile first tries the stream format asked for and falls
 * back on WriteUTF8TextFile for one particular error; that function gets its bytes from
 * UnicodeToMultiByte, which has UTF-16 as its own fallback.
 */
#include "support/file_utils.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>

#include "components/helpers/file_tools.h"
#include "core/disk_faults.h"
#include "core/error.h"
#include "platform/codepage/codepage.h"
#include "support/event_logger.h"
#include "support/string_manipulation.h"

namespace tw::basFileUtils {

namespace {

// The three characters a UTF-8 byte-order mark becomes when the file is read as ANSI.
constexpr std::string_view kMisreadMark = "\xC3\xAF\xC2\xBB\xC2\xBF";

Bytes Utf16Bytes(std::string_view text) {
  return codepage::FromUtf8(text, codepage::kUtf16LE, codepage::Unmappable::Replace);
}

}  // namespace

// An empty result may mean an empty file, a missing one or a failed read; only the log tells them
// apart.
std::string GetBodyFromTextFile(std::string_view path, Long encoding) {
  // Caller level 128 means this trace is written only when the logger's mask contains that bit.
  basEventLogger::LogEvent(fmt::format(".GetBodyFromTextFile, Start, File:{}", path), nullptr, 4, 128);
  try {
    std::string text;
    if (FileTools::Instance().FileExists(path, true)) {
      text = codepage::ReadTextFile(FileTools::ToNativePath(path), GetFSOTxtFileFormat(encoding));
    }
    return basCTwStringManipulation::TwStrMan_GetNullTerminatedString(text);
  } catch (...) {
    const ErrorInfo info = CaptureError();
    if (info.number == errnum::FileNotFound) {
      // With a null error object the logger writes the message alone, without the error's number,
      // source and description; the other branch passes the error and gets them.
      basEventLogger::LogEvent(fmt::format(".GetBodyFromTextFile, File not found. File:{}", path), nullptr, 2,
                               1);
    } else {
      basEventLogger::LogEvent(fmt::format(".GetBodyFromTextFile, File:{}", path), &Err(), 2, 1);
    }
    return {};
  }
}

bool WriteBodyToTextFile(std::string_view path, std::string_view text, Long encoding) {
  try {
    codepage::WriteTextFile(FileTools::ToNativePath(path), text, GetFSOTxtFileFormat(encoding));
    return true;
  } catch (...) {
    const ErrorInfo info = CaptureError();
    // This error number alone leads to a second attempt, in UTF-8 whatever encoding was asked for,
    // and that attempt's result is returned.
    if (info.number == errnum::InvalidProcedureCall) return WriteUTF8TextFile(path, text);
    basEventLogger::LogEvent(fmt::format(".WriteBodyToTextFile, File:{}", path), &Err(), 2, 1);
    return false;
  }
}

Long GetFSOTxtFileFormat(Long encoding) {
  switch (encoding) {
    case 1:
      return codepage::kStreamUnicode;
    case 2:
      return codepage::kStreamSystemDefault;
    // Any value other than 1 and 2, including 0 and negative ones, selects ANSI.
    default:
      return codepage::kStreamAnsi;
  }
}

bool WriteUTF8TextFile(std::string_view path, std::string_view text) {
  // Records the step reached, for the log entry in the catch block: a failed open is logged with
  // "@Line#30".
  int line = 0;
  try {
    line = 10;
    // Left in place, the misread mark would be saved as three ordinary characters at the start of
    // the file.
    const std::string body = basCTwStringManipulation::TwStrMan_StripLeading(text, kMisreadMark);
    line = 20;
    const Bytes bytes = UnicodeToMultiByte(body, codepage::kUtf8);
    line = 30;
    const std::string native = FileTools::ToNativePath(path);
    // Opening for writing empties an existing file.
    const int refused = diskfaults::Before(diskfaults::Effect::Create, native);
    std::ofstream out;
    if (refused == 0) out.open(native, std::ios::binary | std::ios::trunc);
    if (!out) {
      if (refused != 0) errno = refused;
      // A missing folder in the path becomes "Path not found", a path that names a folder (EISDIR)
      // "Permission denied", and other causes the general access error.
      if (errno == ENOENT || errno == ENOTDIR) Raise(errnum::PathNotFound, "basFileUtils", "Path not found");
      if (errno == EACCES || errno == EPERM || errno == EISDIR)
        Raise(errnum::PermissionDenied, "basFileUtils", "Permission denied");
      Raise(errnum::PathFileAccess, "basFileUtils", "Path/File access error");
    }
    line = 40;
    if (diskfaults::Before(diskfaults::Effect::Write, native) != 0)
      Raise(errnum::PathFileAccess, "basFileUtils", "Path/File access error");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, so the state is tested after it; a full disk may show
    // only then.
    out.close();
    if (!out) Raise(errnum::PathFileAccess, "basFileUtils", "Path/File access error");
    return true;
  } catch (...) {
    basEventLogger::LogCaught(fmt::format(".WriteUTF8TextFile, @Line#{}", line));
    return false;
  }
}

Bytes UnicodeToMultiByte(std::string_view text, Long codePage) {
  int line = 0;
  try {
    line = 10;
    if (codePage == codepage::kUtf16LE || !codepage::IsSupported(codePage)) return Utf16Bytes(text);
    line = 20;
    Bytes bytes = codepage::FromUtf8(text, codePage, codepage::Unmappable::Replace);
    // No bytes for a text that is not empty counts as a failed conversion and gives UTF-16; an
    // empty text rightly gives no bytes.
    if (bytes.empty() && !text.empty()) return Utf16Bytes(text);
    return bytes;
  } catch (...) {
    basEventLogger::LogCaught(fmt::format(".UnicodeToMultiByte, @Line#{}", line));
    return {};
  }
}

}  // namespace tw::basFileUtils
