// What the program reports and shows, caught in memory for a test to read: the error reporter's reports,
// the status window's messages and the operator notices.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "core/error.h"

namespace tw::test {

// A failure or a warning: a report that carries an error, or whose event type is not information.
bool IsFailureOrWarning(const Report& report);
// The sources of the reports that carry an error, in order.
std::vector<std::string> ErrorSources(const std::vector<Report>& reports);
// The sources of the failures and warnings reported at the level, in order.
std::vector<std::string> FailureSourcesAt(const std::vector<Report>& reports, Long level);
// "source / description", a line for each failure or warning: the message of a failed expectation.
std::string FailureTexts(const std::vector<Report>& reports);

// Installs a MemorySink in the error reporter for its lifetime.
class ScopedMemorySink {
 public:
  explicit ScopedMemorySink(Long mask = -1);
  ~ScopedMemorySink();
  ScopedMemorySink(const ScopedMemorySink&) = delete;
  ScopedMemorySink& operator=(const ScopedMemorySink&) = delete;
  MemorySink& operator*() { return *sink_; }
  MemorySink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<MemorySink> sink_;
};

// A status window that keeps every message.
class MemoryStatus : public frmStatus {
 public:
  void SetStatusMsg(std::string_view message) override { messages_.emplace_back(message); }
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// A status window that keeps every message and fails on one, as a window that cannot be painted would.
class FailingStatus : public MemoryStatus {
 public:
  explicit FailingStatus(std::string failOn) : failOn_(std::move(failOn)) {}
  void SetStatusMsg(std::string_view message) override {
    MemoryStatus::SetStatusMsg(message);
    if (message == failOn_) Raise(errnum::DbGeneric, "frmStatus", "The status window cannot be painted");
  }

 private:
  std::string failOn_;
};

// Keeps the texts of the notices shown while it is installed.
class MemoryNotice : public OperatorNotice {
 public:
  void ShowMessage(std::string_view text) override;
  std::vector<std::string> Messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Installs a MemoryNotice for its lifetime and then puts back what was installed before.
class ScopedMemoryNotice {
 public:
  ScopedMemoryNotice();
  ~ScopedMemoryNotice();
  ScopedMemoryNotice(const ScopedMemoryNotice&) = delete;
  ScopedMemoryNotice& operator=(const ScopedMemoryNotice&) = delete;
  MemoryNotice& operator*() { return *notice_; }
  MemoryNotice* operator->() { return notice_.get(); }

 private:
  std::shared_ptr<MemoryNotice> notice_;
  std::shared_ptr<OperatorNotice> previous_;
};

}  // namespace tw::test
