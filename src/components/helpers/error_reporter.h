// The process's one error reporter: every failure and progress line of the migrations, the import
// framework and the data layer goes through ReportError(source text, error or none, event type, level).
//
// Sinks decide what they keep by a level mask (a bit per level: 1 failures and progress, 32 single
// data changes, 64 object life cycle, 128 trace). The mask is checked before any text is built:
// callers with costly texts use Enabled(level) or ReportLazy, so that unwanted levels cost nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tw {

enum EventType : Long { kEventError = 1, kEventWarning = 2, kEventInformation = 4 };

// One recorded report.
struct Report {
  std::chrono::system_clock::time_point time;
  Long eventType = kEventInformation;
  Long level = 1;
  std::string source;              // the source or message text
  std::optional<ErrorInfo> error;  // the error object, when one was passed
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Bit mask of the levels this sink records (-1 = all).
  virtual Long Mask() const = 0;
  virtual void Record(const Report& report) = 0;
};

// Keeps every admitted report in memory (a tool gathers what it did this way; tests read the exact
// texts through the test library's ScopedMemorySink).
class MemorySink : public ReportSink {
 public:
  explicit MemorySink(Long mask = -1) : mask_(mask) {}
  Long Mask() const override { return mask_; }
  void SetMask(Long mask) { mask_ = mask; }
  void Record(const Report& report) override;
  std::vector<Report> Reports() const;
  // Sources of the admitted reports, in order.
  std::vector<std::string> Sources() const;
  bool Contains(std::string_view source) const;
  void Clear();

 private:
  Long mask_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

class ErrorReporter {
 public:
  static ErrorReporter& Instance();

  // Records the report in every sink whose mask admits the level. A level of 0 counts as 1.
  void ReportError(std::string_view source, const ErrorInfo* error, Long eventType, Long level);
  // True when some sink admits the level. Level 1 is always enabled: failures are counted
  // (FailureCount) whether or not a sink keeps them.
  bool Enabled(Long level) const;
  // Builds the text only when some sink admits the level.
  template <class MakeText>
  void ReportLazy(MakeText&& makeText, const ErrorInfo* error, Long eventType, Long level) {
    if (Enabled(level)) ReportError(makeText(), error, eventType, level);
  }

  void AddSink(std::shared_ptr<ReportSink> sink);
  void RemoveSink(const std::shared_ptr<ReportSink>& sink);
  // Number of reports with an error object or event type 1/2 at level 1 since the last reset
  // (the shell tells the operator how many failures a run had).
  Long FailureCount() const;
  void ResetFailureCount();

 private:
  ErrorReporter() = default;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ReportSink>> sinks_;
  Long failures_ = 0;
};

// Inside a catch block: captures the exception in flight (CaptureError) and reports it with the
// source text, event type 2 and the level (default 1). Returns the captured error.
ErrorInfo ReportCaught(std::string_view source, Long level = 1);
// An information line (no error object, event type 4).
void ReportInfo(std::string_view text, Long level);

}  // namespace tw
