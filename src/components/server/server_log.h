// The server's error log: a report sink writing every report its level mask admits to a file in the
// server's "Logs" folder, one line each:
//   2024-03-02 09:05:07<TAB>warning<TAB>1<TAB>.MigrateUsersDB<TAB>-2147217900<TAB>description
// (time, event type, level, source, error number and description; the last two empty without an
// error object). Line breaks and tabs inside texts are written as spaces, so a report is one line.
// Record, Mask, SetMask and Detach may be called from any thread: lines are written under the sink's
// lock, one whole line at a time, and the mask is atomic.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "components/helpers/error_reporter.h"

namespace tw {

inline constexpr const char* kServerLogFileName = "OstrelServer.log";

class ServerLogSink : public ReportSink {
 public:
  // Opens (appending) S/Logs/OstrelServer.log, making the folder when missing. Raises TwError 75
  // when the file cannot be opened ("The server's error log <path> cannot be written: <the system's
  // cause>").
  ServerLogSink(const std::filesystem::path& serverFolder, Long mask = 1);
  Long Mask() const override { return mask_.load(); }
  void SetMask(Long mask) { mask_ = mask; }
  // Stops recording (the mask becomes 0) and closes the file, without calling the reporter: used when
  // the session ends at process exit, when the reporter may already be gone.
  void Detach();
  void Record(const Report& report) override;
  const std::filesystem::path& Path() const { return path_; }

  // The line written for a report (without the line end).
  static std::string FormatLine(const Report& report);

 private:
  std::atomic<Long> mask_;
  std::filesystem::path path_;
  std::mutex mutex_;
  std::ofstream out_;
};

}  // namespace tw
