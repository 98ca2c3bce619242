// The server installation's registry reader: one value of the process's registry (see
// platform/registry/registry.h for where it is read from). GetRegistryValue may be called from any
// thread: the problem reported once is kept under the reader's lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw {

class RegistryReader {
 public:
  static RegistryReader& Instance();

  // The value valueName of the key keyPath + "\" + subkey (an empty subkey: keyPath itself) in the
  // hive (0x80000002 = HKEY_LOCAL_MACHINE). Texts come back as text, DWORDs as Long; Empty when the
  // key or the value is absent. A registry file that cannot be read counts as an empty registry and
  // is reported once (warning, level 1).
  Variant GetRegistryValue(Long hive, std::string_view keyPath, std::string_view subkey,
                           std::string_view valueName);

 private:
  RegistryReader() = default;
  std::mutex mutex_;
  std::string reportedProblem_;
};

}  // namespace tw
