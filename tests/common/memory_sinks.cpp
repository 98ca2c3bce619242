/*
 * Picks failures and warnings out of caught reports, and ties an in-memory sink or notice to the
 * life of a scope object. The scope constructors hook into process-wide objects and their
 * destructors undo that. A test therefore creates the scope object before the calls it wants to
 * catch.
 */
#include "common/memory_sinks.h"

namespace tw::test {

bool IsFailureOrWarning(const Report& report) {
  return report.error || report.eventType != kEventInformation;
}

std::vector<std::string> ErrorSources(const std::vector<Report>& reports) {
  std::vector<std::string> out;
  for (const Report& r : reports) {
    if (r.error) out.push_back(r.source);
  }
  return out;
}

std::vector<std::string> FailureSourcesAt(const std::vector<Report>& reports, Long level) {
  std::vector<std::string> out;
  for (const Report& r : reports) {
    if (r.level == level && IsFailureOrWarning(r)) out.push_back(r.source);
  }
  return out;
}

std::string FailureTexts(const std::vector<Report>& reports) {
  std::string out;
  for (const Report& r : reports) {
    if (IsFailureOrWarning(r)) out += r.source + " / " + (r.error ? r.error->description : "") + "\n";
  }
  return out;
}

ScopedMemorySink::ScopedMemorySink(Long mask) : sink_(std::make_shared<MemorySink>(mask)) {
  ErrorReporter::Instance().AddSink(sink_);
}

ScopedMemorySink::~ScopedMemorySink() {
  ErrorReporter::Instance().RemoveSink(sink_);
}

void MemoryNotice::ShowMessage(std::string_view text) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(text);
}

std::vector<std::string> MemoryNotice::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Reads the installed notice in the initialiser list, before Install replaces it; read afterwards,
// previous_ would be notice_ itself. Nested scopes must end in reverse order.
ScopedMemoryNotice::ScopedMemoryNotice()
    : notice_(std::make_shared<MemoryNotice>()), previous_(OperatorNotice::Installed()) {
  OperatorNotice::Install(notice_);
}

ScopedMemoryNotice::~ScopedMemoryNotice() {
  OperatorNotice::Install(previous_);
}

}  // namespace tw::test
