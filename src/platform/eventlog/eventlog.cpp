/*
 * Sends event entries to syslog, to a file, or to memory during a capture. One process-wide State
 * holds the target, the chosen output and the capture, and the public functions that use it take
 * its mutex first. Write checks for a capture before anything else, then asks ResolveOutput where
 * the entry goes, so a change of setting takes effect with the next entry. File output needs
 * StartLogging first, since the target is empty until then.
 */
#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/eventlog/program.h"

namespace tw::eventlog {

namespace {

// openlog keeps this pointer instead of copying the text, so it must stay valid as long as syslog
// is used.
constexpr const char* kIdent = "TwLUMToKelvra";

// Each field is read and written under mutex; the helpers that take a State expect the caller to
// hold it.
struct State {
  std::mutex mutex;
  std::string target;
  bool forceFile = false;  // StartLogging without automatic mode
  std::optional<Output> output;
  bool syslogOpen = false;
  // Capture
  bool capturing = false;
  std::vector<Entry> captured;
  std::function<bool(std::string_view)> failWhen;
  std::string capturedTarget;
};
State& TheState() {
  // Created on first use, so logging also works from the constructors of other static objects.
  static State state;
  return state;
}

bool SystemLogPresent() {
  struct stat st {};
  // stat follows symbolic links, so a /dev/log that links to a socket elsewhere counts as present.
  return ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

// The order of precedence is StartLogging's forced file, then SetOutput, then TW_EVENTLOG. After
// SetOutput(Automatic) the environment is no longer consulted and only the socket decides.
Output ResolveOutput(const State& s) {
  if (s.forceFile) return Output::File;
  Output out = Output::Automatic;
  if (s.output) {
    out = *s.output;
  } else if (const char* env = std::getenv("TW_EVENTLOG"); env != nullptr) {
    const std::string v = env;
    // Any other value leaves the output automatic.
    if (v == "file") out = Output::File;
    if (v == "syslog") out = Output::Syslog;
  }
  if (out == Output::Automatic) out = SystemLogPresent() ? Output::Syslog : Output::File;
  return out;
}

int SyslogPriority(Long eventType) {
  switch (eventType) {
    case 1:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    case 4:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

std::string TypeWord(Long eventType) {
  switch (eventType) {
    case 1:
      return "Error";
    case 2:
      return "Warning";
    case 4:
      return "Information";
    default:
      return fmt::format("Event {}", eventType);
  }
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The file is opened and closed for each entry, so nothing stays buffered between entries, and a
// file that was moved away is created anew by the next one.
bool AppendLine(const std::string& path, std::string_view text, Long eventType) {
  if (path.empty()) return false;
  // A new log file is for its owner alone: reports may name users and data.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "a");
  // On failure fdopen does not take over the descriptor, so it is closed by hand; on success
  // fclose closes it.
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  const std::string line = fmt::format("{}\t{}\t{}\n", LocalTimeText(), TypeWord(eventType), text);
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // Buffered data may reach the disk only in fclose, so its result counts too. It stands first in
  // the expression so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

bool FolderWritable(const std::string& folder) {
  // Creating a file in a folder takes both write and search permission.
  return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void StartLogging(const std::string& targetFile, bool automatic) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  // During a capture only the name is noted; the real target and mode stay as they were for use
  // afterwards.
  if (s.capturing) {
    s.capturedTarget = targetFile;
    return;
  }
  s.target = targetFile;
  s.forceFile = !automatic;
}

bool Write(std::string_view text, Long eventType) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  if (s.capturing) {
    // The predicate runs with the lock held, so it must not call back into this log: the mutex is
    // not recursive.
    if (s.failWhen && s.failWhen(text)) return false;
    s.captured.push_back(Entry{eventType, std::string(text)});
    return true;
  }
  // The text goes to syslog with a fixed format and an explicit length, since a view has no
  // terminator and the text may contain '%'.
  if (ResolveOutput(s) == Output::Syslog) {
    if (!s.syslogOpen) {
      ::openlog(kIdent, LOG_PID, LOG_USER);
      s.syslogOpen = true;
    }
    ::syslog(SyslogPriority(eventType), "%.*s", static_cast<int>(text.size()), text.data());
    // syslog returns nothing, so a failure there cannot be reported.
    return true;
  }
  return AppendLine(s.target, text, eventType);
}

void SetOutput(Output output) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.output = output;
}

Output EffectiveOutput() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  return ResolveOutput(s);
}

std::string TargetFile() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.target;
}

std::string DefaultLogFolder() {
  const std::string program = platform::ProgramFolder();
  if (FolderWritable(program)) return program;
  std::filesystem::path folder;
  // A relative path is passed over here and for HOME, as it would depend on the current directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    folder = std::filesystem::path(state) / "twlumtokelvra";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    folder = std::filesystem::path(home) / ".local" / "state" / "twlumtokelvra";
  } else {
    folder = std::filesystem::temp_directory_path() / "twlumtokelvra";
  }
  std::error_code ec;
  // A failure to create the folder does not throw; the path is returned all the same, and writing
  // to it then makes Write return false.
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

// The capture lives in the shared State and not in this object, so only one may exist at a time:
// the end of an inner one would also end the outer.
ScopedCapture::ScopedCapture() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.capturing = true;
  s.captured.clear();
  s.failWhen = nullptr;
  s.capturedTarget.clear();
}

ScopedCapture::~ScopedCapture() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.capturing = false;
  s.captured.clear();
  s.failWhen = nullptr;
}

std::vector<Entry> ScopedCapture::Entries() const {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  // The copy is made before the lock is released, so later writes do not affect it.
  return s.captured;
}

void ScopedCapture::Clear() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.captured.clear();
}

void ScopedCapture::FailWhen(std::function<bool(std::string_view text)> predicate) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.failWhen = std::move(predicate);
}

std::string ScopedCapture::StartedTarget() const {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.capturedTarget;
}

}  // namespace tw::eventlog
