/*
 * Opens, creates, lists and drops SQLite database files in one folder for the data-access client.
 * Settings and the record of open databases live in a ServerCore, and each connection made here is
 * handed a shared pointer to it. Opening, creating and dropping first check the name, then have
 * the core look for a stored spelling of it; opening and dropping go on with that spelling.
 * Refusals are raised as errors.
 */
#include "platform/dbserver/embedded_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/disk_faults.h"
#include "core/error.h"
#include "platform/dbserver/embedded_connection.h"
#include "platform/dbserver/server_core.h"

namespace tw::dbserver {
namespace {

constexpr const char* kSource = "EmbeddedServer";

// Raises with the caller's number, so a bad name fails as DbCannotOpenDatabase on opening but as
// DbGeneric on creating or dropping. It runs before Resolve, which would turn a bad name into a
// plain "not found" and lose the reason.
void CheckName(const std::string& database, ErrorCode number) {
  std::string why;
  if (!IsAcceptableDatabaseName(database, &why))
    Raise(number, kSource, fmt::format("The database name '{}' is not acceptable: {}.", database, why));
}

}  // namespace

EmbeddedServer::EmbeddedServer(std::filesystem::path folder, std::string name)
    : core_(std::make_shared<ServerCore>()) {
  core_->folder = std::move(folder);
  core_->name = std::move(name);
}

EmbeddedServer::~EmbeddedServer() = default;

std::string EmbeddedServer::Name() const {
  return core_->name;
}

const std::filesystem::path& EmbeddedServer::Folder() const {
  return core_->folder;
}

void EmbeddedServer::SetBusyTimeout(int milliseconds) {
  core_->busyTimeoutMs = std::max(0, milliseconds);
}

int EmbeddedServer::BusyTimeout() const {
  return core_->busyTimeoutMs;
}

void EmbeddedServer::SetCheckpointPages(int pages) {
  core_->checkpointPages = std::max(1, pages);
}

std::shared_ptr<ado::BackendConnection> EmbeddedServer::Connect(const std::string& database) {
  return Open(database, false);
}

std::shared_ptr<ado::BackendConnection> EmbeddedServer::ConnectReadOnly(const std::string& database) {
  return Open(database, true);
}

std::shared_ptr<ado::BackendConnection> EmbeddedServer::Open(const std::string& database, bool readOnly) {
  CheckName(database, errnum::DbCannotOpenDatabase);
  std::optional<std::string> stored = core_->Resolve(database);
  if (!stored)
    Raise(errnum::DbCannotOpenDatabase, kSource,
          fmt::format("Cannot open database '{}' requested by the login: server '{}' has no such database.",
                      database, core_->name));
  // Passes on the stored spelling, not the caller's: on a file system that tells case apart,
  // 'USERS' would not lead to the file Users.db.
  return std::make_shared<EmbeddedConnection>(core_, *stored, readOnly);
}

bool EmbeddedServer::DatabaseExists(const std::string& database) {
  return core_->Resolve(database).has_value();
}

std::vector<std::string> EmbeddedServer::Databases() {
  return core_->List();
}

void EmbeddedServer::CreateDatabase(const std::string& database) {
  CheckName(database, errnum::DbGeneric);
  // Catches a name that differs only in case, such as 'USERS' beside Users.db, which the exclusive
  // open below would accept on a case-sensitive file system.
  if (auto existing = core_->Resolve(database))
    Raise(errnum::DbGeneric, kSource,
          fmt::format("Database '{}' already exists. Choose a different database name.", *existing));
  std::error_code ec;
  std::filesystem::create_directories(core_->folder, ec);
  if (ec)
    Raise(errnum::PathNotFound, kSource,
          fmt::format("Cannot create the database folder '{}': {}.", core_->folder.string(), ec.message()));
  const std::filesystem::path file = core_->FileOf(database);
  // Claim the file name first, so that two creators cannot both believe they made it. The owner alone
  // may read it (SQLite gives its journal files the same permissions).
  const int refused = diskfaults::Before(diskfaults::Effect::Create, file.native());
  const int fd = refused ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = refused ? refused : errno;
    // Reached when another creator came first after the Resolve above, or when a directory or
    // symbolic link has the file's name: Resolve passes over those, but O_EXCL does not.
    if (err == EEXIST)
      Raise(errnum::DbGeneric, kSource,
            fmt::format("Database '{}' already exists. Choose a different database name.", database));
    Raise(errnum::PermissionDenied, kSource,
          fmt::format("Cannot create database '{}' ({}): {}.", database, file.string(), std::strerror(err)));
  }
  ::close(fd);
  sqlite3* db = nullptr;
  // SQLite takes an empty file as a new database, so the claimed file opens without
  // SQLITE_OPEN_CREATE.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  // Copied before the close, since the text belongs to the handle; db is null when SQLite could
  // not allocate one.
  const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) {
    // Gives the claimed name back; otherwise the leftover file would count as an existing
    // database. An error here is ignored, so that the SQLite message is the one reported.
    if (diskfaults::Before(diskfaults::Effect::Remove, file.native()) == 0) std::filesystem::remove(file, ec);
    Raise(errnum::DbGeneric, kSource, fmt::format("Cannot create database '{}': {}.", database, message));
  }
}

void EmbeddedServer::DropDatabase(const std::string& database) {
  CheckName(database, errnum::DbGeneric);
  std::optional<std::string> stored = core_->Resolve(database);
  if (!stored)
    Raise(
        errnum::DbGeneric, kSource,
        fmt::format("Cannot drop the database '{}', because it does not exist or you do not have permission.",
                    database));
  if (core_->OpenCount(*stored) > 0)
    Raise(errnum::DbGeneric, kSource,
          fmt::format("Cannot drop database \"{}\" because it is currently in use.", *stored));
  const std::filesystem::path file = core_->FileOf(*stored);
  std::error_code ec;
  // Each file that is there is removed, the database file last.
  const auto remove = [&ec](const std::filesystem::path& path) {
    ec.clear();
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
    if (const int refused = diskfaults::Before(diskfaults::Effect::Remove, path.native())) {
      ec.assign(refused, std::generic_category());
      return false;
    }
    return std::filesystem::remove(path, ec);
  };
  // Should one of these fail, the database file is still there, so the database stays listed and
  // the drop can be tried again.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    remove(file.string() + suffix);
    if (ec && ec.value() != ENOENT) {
      Raise(errnum::PermissionDenied, kSource,
            fmt::format("Cannot drop database '{}': {}.", *stored, ec.message()));
    }
  }
  // Stricter than for the side files: a database file that vanished since Resolve is an error too.
  if (!remove(file) || ec)
    Raise(errnum::PermissionDenied, kSource,
          fmt::format("Cannot drop database '{}': {}.", *stored,
                      ec ? ec.message() : std::string("file not removed")));
}

}  // namespace tw::dbserver
