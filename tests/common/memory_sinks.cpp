#include "common/memory_sinks.h"

namespace tw::test {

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

ScopedMemoryNotice::ScopedMemoryNotice()
    : notice_(std::make_shared<MemoryNotice>()), previous_(OperatorNotice::Installed()) {
  OperatorNotice::Install(notice_);
}

ScopedMemoryNotice::~ScopedMemoryNotice() {
  OperatorNotice::Install(previous_);
}

}  // namespace tw::test
