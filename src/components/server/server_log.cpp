/*
 * Appends reports to the server's log file as lines of six fields separated by tabs. The
 * constructor prepares the folder and the file and opens the stream, Record formats a report and
 * writes it under the lock, and Detach ends the recording. Record does not look at the mask
 * itself, so filtering by level is up to its caller.
 */
#include "components/server/server_log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/error.h"

namespace tw {
namespace {

// Replaces character by character, so "a\r\nb" becomes "a", two spaces and "b".
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

const char* EventName(Long type) {
  switch (type) {
    case kEventError:
      return "error";
    case kEventWarning:
      return "warning";
    case kEventInformation:
      return "information";
    default:
      return "event";
  }
}

}  // namespace

ServerLogSink::ServerLogSink(const std::filesystem::path& serverFolder, Long mask)
    : mask_(mask), path_(serverFolder / "Logs" / kServerLogFileName) {
  // A failure here is not reported by itself: the open below then fails too and gives the cause.
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // Made here, when missing, for its owner alone (reports name users and data); then appended to.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    std::error_code ignored;
    Raise(errnum::PathFileAccess, "ServerLogSink",
          "The server's error log " + std::filesystem::absolute(path_, ignored).string() +
              " cannot be written: " + SystemErrorText(error));
  }
  ::close(fd);
  // The file exists by now, so the stream does not create it with wider default permissions.
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_) Raise(errnum::PathFileAccess, "ServerLogSink", "Cannot open the server log " + path_.string());
}

std::string ServerLogSink::FormatLine(const Report& report) {
  std::time_t t = std::chrono::system_clock::to_time_t(report.time);
  std::tm local{};
  localtime_r(&t, &local);
  std::string number, description;
  if (report.error) {
    number = std::to_string(report.error->number);
    description = OneLine(report.error->description);
  }
  return fmt::format("{:%Y-%m-%d %H:%M:%S}\t{}\t{}\t{}\t{}\t{}", local, EventName(report.eventType),
                     report.level, OneLine(report.source), number, description);
}

void ServerLogSink::Record(const Report& report) {
  std::string line = FormatLine(report);
  std::lock_guard lock(mutex_);
  // After Detach a late report is dropped.
  if (!out_.is_open()) return;
  out_ << line << '\n';
  out_.flush();
}

void ServerLogSink::Detach() {
  // Cleared before waiting for the lock; a Record already writing finishes its line first.
  mask_ = 0;
  std::lock_guard lock(mutex_);
  if (out_.is_open()) out_.close();
}

}  // namespace tw
