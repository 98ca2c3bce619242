#include "components/helpers/instance_number.h"

#include <fmt/format.h>

#include <mutex>

#include "components/helpers/error_reporter.h"

namespace tw {

namespace {
constexpr Long kLifeCycleLevel = 64;
constexpr Long kCounterLimit = 2147483645;

std::mutex& CounterMutex() {
  static std::mutex m;
  return m;
}
Long& CounterValue() {
  static Long value = 0;
  return value;
}

void ReportLifeCycle(const char* className, Long number, const char* what) {
  ErrorReporter::Instance().ReportLazy(
      [&] { return fmt::format("'{}' instance {} {}", className, number, what); }, nullptr, kEventInformation,
      kLifeCycleLevel);
}
}  // namespace

Long InstanceNumber::Next() {
  std::lock_guard lock(CounterMutex());
  Long& counter = CounterValue();
  // The test comes before the increment: at 2147483645 the result is still 2147483646, and the
  // call after that resets to 0 and returns 1.
  if (counter > kCounterLimit) counter = 0;
  return ++counter;
}

Long InstanceNumber::Counter() {
  std::lock_guard lock(CounterMutex());
  return CounterValue();
}

void InstanceNumber::SetCounter(Long value) {
  std::lock_guard lock(CounterMutex());
  CounterValue() = value;
}

InstanceNumber::InstanceNumber(const char* className) : className_(className), number_(Next()) {
  ReportLifeCycle(className_, number_, "created");
}

InstanceNumber::InstanceNumber(const InstanceNumber& other) : className_(other.className_), number_(Next()) {
  ReportLifeCycle(className_, number_, "created");
}

InstanceNumber::~InstanceNumber() {
  try {
    ReportLifeCycle(className_, number_, "is terminating");
  } catch (...) {
    // A destructor must not throw; a failing sink loses this one line.
  }
}

}  // namespace tw
