/*
 * Keeps one process-wide list of errors, with a mutex held by each member while it touches the
 * list.
 */
#include "components/helpers/error_list.h"

namespace tw {

ErrorList& ErrorList::Instance() {
  static ErrorList list;
  return list;
}

void ErrorList::Add(ErrorInfo error) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(error));
}

std::vector<ErrorInfo> ErrorList::Errors() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk it without the lock.
  return errors_;
}

Long ErrorList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<Long>(errors_.size());
}

void ErrorList::Clear() {
  std::lock_guard lock(mutex_);
  errors_.clear();
}

}  // namespace tw
