/*
 * Keeps a table of texts by number, filled from the built-in set and guarded by one mutex for
 * reads and changes. Lookups return a copy, so a later change does not affect a caller.
 */
#include "components/helpers/resource_strings.h"

namespace tw {

namespace {
std::map<Long, std::string> BuiltInTexts() {
  return {
      {6002, "<OstrelServerFolder>OstrelWeb/SPTemplates/Misc"},
      {6003, "Misc"},
  };
}
}  // namespace

ResourceStrings::ResourceStrings() : texts_(BuiltInTexts()) {}

ResourceStrings& ResourceStrings::Instance() {
  static ResourceStrings strings;
  return strings;
}

Variant ResourceStrings::GetString(Long id) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(id);
  if (it == texts_.end()) return Variant();
  return Variant(it->second);
}

void ResourceStrings::SetString(Long id, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[id] = std::move(text);
}

void ResourceStrings::RestoreDefaults() {
  std::lock_guard lock(mutex_);
  // Replaces the whole table, so numbers added through SetString disappear too.
  texts_ = BuiltInTexts();
}

}  // namespace tw
