#include "components/helpers/registry_reader.h"

#include "components/helpers/error_reporter.h"
#include "platform/registry/registry.h"

namespace tw {

RegistryReader& RegistryReader::Instance() {
  static RegistryReader reader;
  return reader;
}

Variant RegistryReader::GetRegistryValue(Long hive, std::string_view keyPath, std::string_view subkey,
                                         std::string_view valueName) {
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  while (!subkey.empty() && subkey.front() == '\\') subkey.remove_prefix(1);
  std::string path(keyPath);
  if (!subkey.empty()) {
    if (!path.empty()) path += '\\';
    path += subkey;
  }
  const auto registry = registry::Current();
  const std::string problem = registry::LastLoadProblem();
  {
    std::lock_guard lock(mutex_);
    if (!problem.empty() && problem != reportedProblem_) {
      reportedProblem_ = problem;
      ErrorReporter::Instance().ReportError(
          "RegistryReader.GetRegistryValue, the registry file cannot be read: " + problem, nullptr,
          kEventWarning, 1);
    }
  }
  const registry::Value* value = registry->Find(hive, path, valueName);
  return value == nullptr ? Variant() : value->ToVariant();
}

}  // namespace tw
