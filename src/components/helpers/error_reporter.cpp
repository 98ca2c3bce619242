/*
 * Passes each report from its caller to the registered sinks and counts the failures among them.
 * ReportError builds the Report, updates the counter and copies the sink list under the lock, then
 * hands the report to the sinks whose mask shares a bit with its level. ReportCaught and
 * ReportInfo are short ways into it.
 */
#include "components/helpers/error_reporter.h"

#include <algorithm>

namespace tw {

namespace {
Long EffectiveLevel(Long level) {
  // Level 0 has no bit set, so no mask would admit it, not even -1 (0 & -1 is 0).
  return level == 0 ? 1 : level;
}

// Only bit 1 of the level makes a report count: level 33 can be a failure (33 & 1 is 1), level 32
// cannot, even with an error object.
bool IsFailure(const Report& report) {
  if ((report.level & 1) == 0) return false;
  return report.error.has_value() || report.eventType == kEventError || report.eventType == kEventWarning;
}
}  // namespace

void MemorySink::Record(const Report& report) {
  std::lock_guard lock(mutex_);
  reports_.push_back(report);
}

std::vector<Report> MemorySink::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> MemorySink::Sources() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(reports_.size());
  for (const auto& r : reports_) out.push_back(r.source);
  return out;
}

bool MemorySink::Contains(std::string_view source) const {
  std::lock_guard lock(mutex_);
  return std::any_of(reports_.begin(), reports_.end(), [&](const Report& r) { return r.source == source; });
}

void MemorySink::Clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

ErrorReporter& ErrorReporter::Instance() {
  // Never destroyed: objects with static lifetime (the session and its log sink) may still report or
  // remove their sink while the process ends.
  static ErrorReporter* reporter = new ErrorReporter();
  return *reporter;
}

void ErrorReporter::ReportError(std::string_view source, const ErrorInfo* error, Long eventType, Long level) {
  Report report;
  report.time = std::chrono::system_clock::now();
  report.eventType = eventType;
  report.level = EffectiveLevel(level);
  report.source = std::string(source);
  if (error != nullptr) report.error = *error;

  // Sinks are called outside the lock, so that a sink may report itself without dead-locking.
  std::vector<std::shared_ptr<ReportSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    if (IsFailure(report)) ++failures_;
    // The copied pointers keep the sinks alive during the calls below. A sink removed meanwhile by
    // another thread may therefore still receive this report.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) {
    if ((sink->Mask() & report.level) != 0) sink->Record(report);
  }
}

bool ErrorReporter::Enabled(Long level) const {
  const Long effective = EffectiveLevel(level);
  std::lock_guard lock(mutex_);
  if ((effective & 1) != 0) return true;
  // A sink's mask may change after it was added (MemorySink::SetMask): ask each one.
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [&](const std::shared_ptr<ReportSink>& s) { return (s->Mask() & effective) != 0; });
}

void ErrorReporter::AddSink(std::shared_ptr<ReportSink> sink) {
  // A null sink is dropped here because the loops over the list dereference each entry unchecked.
  if (!sink) return;
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void ErrorReporter::RemoveSink(const std::shared_ptr<ReportSink>& sink) {
  std::lock_guard lock(mutex_);
  // Removes every entry of this sink, also when it was added twice; an unknown sink changes
  // nothing.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

Long ErrorReporter::FailureCount() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void ErrorReporter::ResetFailureCount() {
  std::lock_guard lock(mutex_);
  failures_ = 0;
}

ErrorInfo ReportCaught(std::string_view source, Long level) {
  ErrorInfo info = CaptureError();
  // The error object makes this a failure at the default level 1, so FailureCount rises; at level
  // 32 the sinks alone learn of it.
  ErrorReporter::Instance().ReportError(source, &info, kEventWarning, level);
  return info;
}

void ReportInfo(std::string_view text, Long level) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventInformation, level);
}

}  // namespace tw
