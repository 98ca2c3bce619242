// The problems the table tool met while copying records, since the last Clear. A count above 0
// means the copy failed. Every member may be called from any thread (each takes the list's lock).
#pragma once

#include <mutex>
#include <vector>

#include "core/error.h"

namespace tw {

class ErrorList {
 public:
  static ErrorList& Instance();

  void Add(ErrorInfo error);
  std::vector<ErrorInfo> Errors() const;
  Long Count() const;
  void Clear();

 private:
  ErrorList() = default;
  mutable std::mutex mutex_;
  std::vector<ErrorInfo> errors_;
};

}  // namespace tw
