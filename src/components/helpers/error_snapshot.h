// A copy of an error's number (with its reason), source and description, taken and put back around work that
// could change the error (the event logger keeps the caller's error intact while it writes).
#pragma once

#include <string>

#include "core/error.h"

namespace tw {

class ErrorSnapshot {
 public:
  void Capture(const ErrorInfo& error);
  Long Number() const { return number_; }
  const std::string& Source() const { return source_; }
  const std::string& Description() const { return description_; }
  // Puts number, reason, source and description back into the error; its help file and context stay.
  void Restore(ErrorInfo& error) const;
  // True when the copy holds an error (number other than 0 or a description).
  bool HoldsError() const { return number_ != 0 || !description_.empty(); }

 private:
  Long number_ = 0;
  ErrorReason reason_ = ErrorReason::None;
  std::string source_;
  std::string description_;
};

}  // namespace tw
