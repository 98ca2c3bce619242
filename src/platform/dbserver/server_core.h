// The state an embedded server shares with its connections: the folder of database files, the
// server's name, and which databases this process has open. Connections on any thread may call
// Opened, Closed and OpenCount: the counts are kept under the core's lock (the other fields are not).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::dbserver {

// Checks a database name. A name may hold any text (spaces, '&', quotes) except what could lead its
// file out of the folder or is no file name: empty, '/', '\', NUL or other control characters, a
// leading '.' (so also "." and ".."), invalid UTF-8, more than 128 characters. why receives the reason.
bool IsAcceptableDatabaseName(std::string_view name, std::string* why = nullptr);

// How long a connection waits for a lock that another connection or program holds on any database
// it uses (its own, or one a statement reaches by a three-part name) before the statement fails.
inline constexpr int kDefaultBusyTimeoutMs = 30000;
// Pages a database's write-ahead log may hold before a commit copies them into the database file.
inline constexpr int kDefaultCheckpointPages = 1000;

struct ServerCore {
  std::filesystem::path folder;
  std::string name;
  int busyTimeoutMs = kDefaultBusyTimeoutMs;
  int checkpointPages = kDefaultCheckpointPages;

  // The file of a database: folder / (name + ".db"). The name must be acceptable.
  std::filesystem::path FileOf(std::string_view database) const;
  // The stored name of a database, found without regard to case (the exact name first); nullopt when
  // the folder holds no such database or the name is not acceptable.
  std::optional<std::string> Resolve(std::string_view database) const;
  // Stored names of all databases, sorted without regard to case.
  std::vector<std::string> List() const;

  // Connections this process holds, per stored name (a database in use is not dropped).
  void Opened(const std::string& database);
  void Closed(const std::string& database);
  int OpenCount(const std::string& database) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> open_;
};

// "file:" URI of a database file, mode=rw or mode=ro, so that opening or attaching it never creates a
// missing file.
std::string FileUri(const std::filesystem::path& path, bool forWriting);

}  // namespace tw::dbserver
