/*
 * Converts text between UTF-8 and numbered code pages through iconv, and reads and writes whole
 * text files with those conversions. IconvName turns a number into a name that the local iconv
 * accepts; FromUtf8 and ToUtf8 then run a Converter over the input, and wherever it stops they
 * decide what to write, step over the offending bytes and resume. The file functions add the
 * byte-order mark and POSIX file access, with errno values turned into runtime errors. Two pieces
 * of state are shared by the whole process, each behind its own mutex: the cache of names and the
 * ANSI code page override.
 */
#include "platform/codepage/codepage.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/disk_faults.h"
#include "core/error.h"
#include "core/text.h"

namespace tw::codepage {

namespace {

constexpr Long kInputPastEnd = 62;

[[noreturn]] void RaiseInvalidCall(const char* source) {
  Raise(errnum::InvalidProcedureCall, source, "Invalid procedure call or argument");
}

// Owns one iconv descriptor for its lifetime; copying is forbidden because two owners would close
// it twice. Check ok() before calling Run, since a pair of names that iconv does not know leaves
// no usable descriptor.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns the input offset where it stopped (== size when done)
  // and the errno of the stop (0 when done).
  int Run(std::string_view in, size_t& offset, std::string& out) {
    char* inPtr = const_cast<char*>(in.data()) + offset;
    size_t inLeft = in.size() - offset;
    while (inLeft > 0) {
      char buffer[4096];
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      // Appended before the result is examined, because iconv may have converted many characters
      // before it stopped.
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (r == static_cast<size_t>(-1)) {
        // A full buffer is no failure: iconv has advanced inPtr, so the loop goes on from there
        // with an empty buffer.
        if (errno == E2BIG) continue;
        const int err = errno;
        // iconv leaves the pointer at the start of the sequence it could not convert, which is
        // where the caller has to repair and resume.
        offset = static_cast<size_t>(inPtr - in.data());
        return err;
      }
    }
    // Flush any shift state.
    char buffer[64];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // Only a completed run gets here. After an error return the descriptor keeps its state, so the
    // same Converter can carry on from the new offset.
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    offset = in.size();
    return 0;
  }

 private:
  iconv_t cd_;
};

// Only proposes a name; IconvName finds out whether iconv knows it. The listed numbers must come
// before the ranges, or 936 would give "CP936" instead of "GBK".
std::string CandidateName(Long cp) {
  switch (cp) {
    case kUtf8:
      return "UTF-8";
    case kUtf16LE:
      return "UTF-16LE";
    case kUtf16BE:
      return "UTF-16BE";
    case 12000:
      return "UTF-32LE";
    case 12001:
      return "UTF-32BE";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 932:
      return "CP932";
    case 936:
      return "GBK";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    case 54936:
      return "GB18030";
    case 51932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    default:
      break;
  }
  if (cp >= 1250 && cp <= 1258) return "WINDOWS-" + std::to_string(cp);
  // The last digits carry the part number: 28605 - 28590 = 15 gives "ISO-8859-15".
  if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
  if (cp > 0 && cp < 1250) return "CP" + std::to_string(cp);  // 437, 850, 852, 866, 874, ...
  return {};
}

// True when the UTF-8 sequence at offset is U+0081, U+008D, U+008F, U+0090 or U+009D: the C1
// controls for which Windows-1252 has no character of its own, so that the byte stands for itself.
bool IsUnassigned1252(std::string_view text, size_t offset) {
  // UTF-8 writes U+0080 to U+00BF as 0xC2 and then the byte of the same number, so the second byte
  // alone identifies the character.
  if (offset + 1 >= text.size() || static_cast<unsigned char>(text[offset]) != 0xC2) return false;
  switch (static_cast<unsigned char>(text[offset + 1])) {
    case 0x81:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x9D:
      return true;
    default:
      return false;
  }
}

std::string ReplacementCharacterIn(Long codePage) {
  // U+FFFD where the code page has it, else '?'.
  if (codePage == kUtf8) return "\xEF\xBF\xBD";
  if (codePage == kUtf16LE) return std::string("\xFD\xFF", 2);
  if (codePage == kUtf16BE) return std::string("\xFF\xFD", 2);
  // Empty tells FromUtf8 to write a converted '?' instead.
  return {};
}

std::mutex& AnsiMutex() {
  static std::mutex m;
  return m;
}
// Zero means no override. The reference itself gives no protection, so hold AnsiMutex for as long
// as it is used.
Long& AnsiOverride() {
  static Long cp = 0;
  return cp;
}

ErrorInfo FileError(int err, const char* source, bool writing) {
  switch (err) {
    case ENOENT:
      // A file about to be created may well be missing, so ENOENT while writing means that its
      // directory is.
      return writing ? ErrorInfo{errnum::PathNotFound, source, "Path not found", "", 0}
                     : ErrorInfo{errnum::FileNotFound, source, "File not found", "", 0};
    case ENOTDIR:
      return ErrorInfo{errnum::PathNotFound, source, "Path not found", "", 0};
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ErrorInfo{errnum::PermissionDenied, source, "Permission denied", "", 0};
    default:
      return ErrorInfo{errnum::PathFileAccess, source, "Path/File access error", "", 0};
  }
}

std::string ReadAllBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TwError(FileError(errno, "codepage.ReadTextFile", false));
  struct stat st {};
  // open accepts a directory for reading, so it is recognised here and reported as permission
  // denied. If fstat fails, the read below is left to report the trouble.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw TwError(FileError(EISDIR, "codepage.ReadTextFile", false));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw TwError(FileError(err, "codepage.ReadTextFile", false));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes in place: opening truncates the old file, so a later failure leaves it empty or
// incomplete. A nonzero result of diskfaults::Before is handled as the errno of a failed step; the
// first call comes before open, so a refusal there leaves the old content alone.
void WriteAllBytes(const std::string& path, std::string_view bytes) {
  if (const int refused = diskfaults::Before(diskfaults::Effect::Create, path)) {
    throw TwError(FileError(refused, "codepage.WriteTextFile", true));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw TwError(FileError(errno, "codepage.WriteTextFile", true));
  size_t done = 0;
  if (const int refused = diskfaults::Before(diskfaults::Effect::Write, path)) {
    ::close(fd);
    throw TwError(FileError(refused, "codepage.WriteTextFile", true));
  }
  // write may take fewer bytes than offered, so the loop continues from done. Empty text skips it
  // and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw TwError(FileError(err, "codepage.WriteTextFile", true));
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that was held back until then, so its result counts as part of
  // the write.
  if (::close(fd) != 0) throw TwError(FileError(errno, "codepage.WriteTextFile", true));
}

}  // namespace

// Failures are cached too, as empty names, so each number is probed once. The name is returned as
// a copy, made while the lock is held.
std::string IconvName(Long codePage) {
  static std::mutex m;
  static std::map<Long, std::string> known;
  std::lock_guard lock(m);
  if (auto it = known.find(codePage); it != known.end()) return it->second;
  std::string name = CandidateName(codePage);
  if (!name.empty()) {
    // Only the direction to UTF-8 is tried, which is why FromUtf8 still checks its own converter.
    Converter probe("UTF-8", name);
    if (!probe.ok()) name.clear();
  }
  known[codePage] = name;
  return name;
}

bool IsSupported(Long codePage) {
  return !IconvName(codePage).empty();
}

// Run converts whole stretches and the loop body handles only the stops. For "a€b" to ASCII with
// Replace, Run writes "a" and stops at offset 1, the three bytes of the euro sign become "?", and
// the next Run starts at offset 4 and writes "b".
Bytes FromUtf8(std::string_view text, Long codePage, Unmappable mode) {
  const std::string target = IconvName(codePage);
  if (target.empty()) RaiseInvalidCall("codepage.FromUtf8");
  Converter cv(target, "UTF-8");
  if (!cv.ok()) RaiseInvalidCall("codepage.FromUtf8");
  std::string out;
  out.reserve(text.size());
  size_t offset = 0;
  const std::string replacement = ReplacementCharacterIn(codePage);
  std::string question;  // '?' in the code page, made when first needed
  while (offset < text.size()) {
    const int err = cv.Run(text, offset, out);
    if (err == 0) break;
    // EILSEQ stands for invalid input and for characters the target lacks, EINVAL for a sequence
    // cut off at the end. Other errors cannot be repaired by skipping bytes.
    if (err != EILSEQ && err != EINVAL) RaiseInvalidCall("codepage.FromUtf8");
    const size_t len = Utf8SequenceLength(text, offset);
    // Comes before the test of mode, so these characters convert even under Fail. U+0081 is C2 81,
    // and 0x80 | (0x81 & 0x3F) gives 0x81 back.
    if (codePage == kWindows1252 && len == 2 && IsUnassigned1252(text, offset)) {
      // The C1 control that ToUtf8 reads an unassigned byte as goes back to that byte.
      out.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(text[offset + 1]) & 0x3F)));
      offset += len;
      continue;
    }
    if (mode == Unmappable::Fail) RaiseInvalidCall("codepage.FromUtf8");
    if (len == 0 && !replacement.empty()) {
      out += replacement;  // a byte that is not UTF-8: the replacement character
    } else {
      // Made by a converter because '?' is not one byte everywhere: in UTF-32LE it is 3F 00 00 00.
      if (question.empty()) {
        Converter q(target, "UTF-8");
        size_t qo = 0;
        if (!q.ok() || q.Run("?", qo, question) != 0 || question.empty())
          RaiseInvalidCall("codepage.FromUtf8");
      }
      out += question;
    }
    // A byte that starts no valid sequence is skipped alone, so the loop moves forward at each
    // stop and the next valid character is not lost.
    offset += len == 0 ? 1 : len;
  }
  return Bytes(out.begin(), out.end());
}

std::string ToUtf8(std::string_view bytes, Long codePage) {
  const std::string source = IconvName(codePage);
  if (source.empty()) RaiseInvalidCall("codepage.ToUtf8");
  Converter cv("UTF-8", source);
  if (!cv.ok()) RaiseInvalidCall("codepage.ToUtf8");
  // The step over a bad unit must keep two-byte and four-byte encodings aligned, or everything
  // after it would be misread.
  const size_t unit = (codePage == kUtf16LE || codePage == kUtf16BE) ? 2
                      : (codePage == 12000 || codePage == 12001)     ? 4
                                                                     : 1;
  std::string out;
  out.reserve(bytes.size());
  size_t offset = 0;
  while (offset < bytes.size()) {
    const int err = cv.Run(bytes, offset, out);
    if (err == 0) break;
    if (err != EILSEQ && err != EINVAL) RaiseInvalidCall("codepage.ToUtf8");
    if (codePage == kWindows1252) {
      // The unassigned bytes read as the C1 control of the same number.
      const auto b = static_cast<unsigned char>(bytes[offset]);
      // The two-byte UTF-8 form of the byte's own number: 0x81 gives 0xC0 | 2 = C2 and 0x80 | 1 =
      // 81.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      offset += 1;
    } else {
      out += "\xEF\xBF\xBD";
      // The minimum covers a unit cut off at the end: one odd byte left in UTF-16 advances by 1,
      // so the offset does not pass the size.
      offset += std::min(unit, bytes.size() - offset);
    }
  }
  return out;
}

Long AnsiCodePage() {
  {
    // The inner scope releases this lock before IsSupported takes the one on the name cache. The
    // override wins over the environment, which is read again on each call.
    std::lock_guard lock(AnsiMutex());
    if (AnsiOverride() != 0) return AnsiOverride();
  }
  if (const char* env = std::getenv("TW_ANSI_CODEPAGE"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long cp = std::strtol(env, &end, 10);
    // The whole setting must be a number, so "1251x" is ignored, as is an unsupported page;
    // neither raises an error.
    if (end != nullptr && *end == '\0' && cp > 0 && cp <= 65535 && IsSupported(static_cast<Long>(cp))) {
      return static_cast<Long>(cp);
    }
  }
  return kWindows1252;
}

// The number is not checked here; an unsupported one shows up as error 5 at the next conversion
// that uses it.
void SetAnsiCodePage(Long codePage) {
  std::lock_guard lock(AnsiMutex());
  AnsiOverride() = codePage;
}

std::string ReadTextFile(const std::string& path, Long format) {
  std::string bytes = ReadAllBytes(path);
  std::string text;
  if (format == kStreamUnicode) {
    std::string_view body(bytes);
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
        static_cast<unsigned char>(body[1]) == 0xFE) {
      // Only FF FE is dropped. The converter is told the byte order by name, so it would otherwise
      // turn the mark into a character at the start of the text.
      body.remove_prefix(2);
    }
    text = ToUtf8(body, kUtf16LE);
  } else {
    text = ToUtf8(bytes, AnsiCodePage());
  }
  // A Unicode file that holds nothing but the mark counts as empty as well.
  if (text.empty()) Raise(kInputPastEnd, "codepage.ReadTextFile", "Input past end of file");
  return text;
}

// The conversion is complete before WriteAllBytes opens and truncates the file; keep that order,
// or a character that cannot be converted would cost the old content.
void WriteTextFile(const std::string& path, std::string_view text, Long format) {
  std::string bytes;
  if (format == kStreamUnicode) {
    const Bytes body = FromUtf8(text, kUtf16LE, Unmappable::Fail);
    bytes = "\xFF\xFE";
    bytes.append(body.begin(), body.end());
  } else {
    const Bytes body = FromUtf8(text, AnsiCodePage(), Unmappable::Fail);
    bytes.assign(body.begin(), body.end());
  }
  WriteAllBytes(path, bytes);
}

}  // namespace tw::codepage
