/*
 * Copies four fields of an error and writes them back; without an earlier Capture, Restore writes
 * the empty defaults.
 */
#include "components/helpers/error_snapshot.h"

namespace tw {

void ErrorSnapshot::Capture(const ErrorInfo& error) {
  number_ = error.number;
  reason_ = error.reason;
  source_ = error.source;
  description_ = error.description;
}

void ErrorSnapshot::Restore(ErrorInfo& error) const {
  error.number = number_;
  error.reason = reason_;
  error.source = source_;
  error.description = description_;
}

}  // namespace tw
