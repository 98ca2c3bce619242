/*
 * Turns database names into files of one folder and back, and counts the connections open to each
 * database. A lookup checks the name, tries the exact file and then searches the listing without
 * regard to case. The listing reads the folder afresh on each call, so files added or removed by
 * other programs show up. The counts are the only state changed here, and the mutex guards them
 * alone.
 */
#include "platform/dbserver/server_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/text.h"

namespace tw::dbserver {
namespace {

constexpr std::string_view kSuffix = ".db";
// Longest file name (bytes) most file systems take, less the longest suffix SQLite adds (".db-journal").
constexpr std::size_t kMaxNameBytes = 255 - 11;

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool IsAcceptableDatabaseName(std::string_view name, std::string* why) {
  if (name.empty()) return Fail(why, "the name is empty");
  if (!IsValidUtf8(name)) return Fail(why, "the name is not valid UTF-8 text");
  if (name.front() == '.') return Fail(why, "the name begins with '.'");
  for (char c : name) {
    // Unsigned, because a plain char may be signed, and the bytes of non-ASCII letters would then
    // fall below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return Fail(why, "the name holds a path separator");
    if (u < 0x20 || u == 0x7F) return Fail(why, "the name holds a control character");
  }
  // Both limits matter: 100 characters of three bytes each pass the first but make 300 bytes, over
  // the 244 that leave room for ".db-journal".
  if (Len(name) > 128 || name.size() > kMaxNameBytes)
    return Fail(why, "the name is longer than 128 characters");
  return true;
}

std::filesystem::path ServerCore::FileOf(std::string_view database) const {
  // A name beginning with '/' would replace the folder here, so the name has to be checked
  // beforehand.
  return folder / std::filesystem::path(std::string(database) + std::string(kSuffix));
}

std::optional<std::string> ServerCore::Resolve(std::string_view database) const {
  if (!IsAcceptableDatabaseName(database)) return std::nullopt;
  std::error_code ec;
  // Only regular files count: a symbolic link in the folder could lead a database elsewhere.
  if (std::filesystem::symlink_status(FileOf(database), ec).type() == std::filesystem::file_type::regular)
    return std::string(database);
  for (const std::string& stored : List())
    if (EqualsNoCase(stored, database)) return stored;
  return std::nullopt;
}

std::vector<std::string> ServerCore::List() const {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that does not exist yet gives an empty list, not an error.
  if (ec) return names;
  for (const auto& entry : it) {
    std::error_code fileEc;
    if (entry.symlink_status(fileEc).type() != std::filesystem::file_type::regular) continue;
    const std::string file = entry.path().filename().string();
    if (file.size() <= kSuffix.size() ||
        file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    std::string stored = file.substr(0, file.size() - kSuffix.size());
    if (IsAcceptableDatabaseName(stored)) names.push_back(std::move(stored));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareTextNoCase(a, b);
    // Names equal but for case are ordered by their bytes, so with USERS.db and Users.db both
    // present, Resolve finds USERS for 'users'.
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

void ServerCore::Opened(const std::string& database) {
  std::lock_guard lock(mutex_);
  ++open_[database];
}

void ServerCore::Closed(const std::string& database) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(database);
  // The entry goes when its count reaches zero; a close without a matching open changes nothing.
  if (it != open_.end() && --it->second <= 0) open_.erase(it);
}

int ServerCore::OpenCount(const std::string& database) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(database);
  return it == open_.end() ? 0 : it->second;
}

std::string FileUri(const std::filesystem::path& path, bool forWriting) {
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      // Escapes byte by byte: 'a b?.db' becomes 'a%20b%3F.db'. A bare '?' would end the path and
      // start the parameters.
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + (forWriting ? "?mode=rw" : "?mode=ro");
}

}  // namespace tw::dbserver
