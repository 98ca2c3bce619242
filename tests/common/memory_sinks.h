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

namespace tw::test {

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
