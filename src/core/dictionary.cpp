/*
 * Stores each entry in a slot shared by three parallel vectors (key, item, live flag), while a
 * hash index leads from the normalised key to the slot. Adding appends a slot, which gives the
 * insertion order that Keys and Items follow. Removing only marks the slot dead, so the other slot
 * numbers in the index stay valid until Compact renumbers them.
 */
#include "core/dictionary.h"

#include <utility>

#include "core/error.h"

namespace tw {

Dictionary::Dictionary(CompareMethod method) : method_(method) {}

std::string Dictionary::KeyOf(std::string_view key) const {
  return method_ == CompareMethod::Text ? FoldCase(key) : std::string(key);
}

Long Dictionary::Count() const { return count_; }

bool Dictionary::Exists(std::string_view key) const { return index_.find(KeyOf(key)) != index_.end(); }

void Dictionary::Add(std::string_view key, Variant item) {
  std::string norm = KeyOf(key);
  // Checked before anything is changed, so a duplicate key leaves the dictionary as it was.
  if (index_.find(norm) != index_.end()) Raise(errnum::KeyAlreadyExists, "Dictionary", "");
  index_.emplace(std::move(norm), keys_.size());
  keys_.emplace_back(key);
  items_.push_back(std::move(item));
  live_.push_back(true);
  ++count_;
}

Variant Dictionary::Item(std::string_view key) const {
  const auto it = index_.find(KeyOf(key));
  return it == index_.end() ? Variant() : items_[it->second];
}

void Dictionary::SetItem(std::string_view key, Variant item) {
  const auto it = index_.find(KeyOf(key));
  if (it == index_.end()) {
    Add(key, std::move(item));
  } else {
    // An existing key keeps its place and its first spelling, even when the new one differs in
    // case.
    items_[it->second] = std::move(item);
  }
}

void Dictionary::Remove(std::string_view key) {
  const auto it = index_.find(KeyOf(key));
  if (it == index_.end()) Raise(errnum::ElementNotFound, "Dictionary", "");
  const size_t slot = it->second;
  index_.erase(it);
  live_[slot] = false;
  keys_[slot].clear();
  items_[slot] = Variant();  // release the item now, not at the next compaction
  --count_;
  // With 16 dead slots or fewer nothing moves; 17 dead and 16 live do compact, while 17 dead and
  // 17 live wait.
  const size_t dead = keys_.size() - static_cast<size_t>(count_);
  if (dead > 16 && dead > static_cast<size_t>(count_)) Compact();
}

void Dictionary::RemoveAll() {
  keys_.clear();
  items_.clear();
  live_.clear();
  index_.clear();
  count_ = 0;
}

void Dictionary::Compact() {
  size_t to = 0;
  for (size_t from = 0; from < keys_.size(); ++from) {
    if (!live_[from]) continue;
    if (to != from) {
      keys_[to] = std::move(keys_[from]);
      items_[to] = std::move(items_[from]);
      // The key is already in the index, so this only corrects its slot number. It reads keys_[to]
      // because the text has just moved there.
      index_[KeyOf(keys_[to])] = to;
    }
    ++to;
  }
  keys_.resize(to);
  items_.resize(to);
  live_.assign(to, true);
}

List Dictionary::Keys() const {
  List out;
  out.reserve(static_cast<size_t>(count_));
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (live_[i]) out.emplace_back(keys_[i]);
  }
  return out;
}

List Dictionary::Items() const {
  List out;
  out.reserve(static_cast<size_t>(count_));
  for (size_t i = 0; i < items_.size(); ++i) {
    if (live_[i]) out.push_back(items_[i]);
  }
  return out;
}

}  // namespace tw
