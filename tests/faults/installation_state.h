// What an installation holds, for comparing two of them: every table of every database, and every file
// and folder of the server folder. Left out: the working tables ("..._LUMMigration") and the
// migration's working database, which each run rebuilds; the logs and reports; the run lock's file; and
// the backup folders whose names carry the time of the run that made them ("Backup_from_LUMMigration
// <stamp>" of a template, the time-stamped copies in "Backup" folders).
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tw::test {

// Every table of every database of a folder: "database.table" -> its definition and its rows (typed,
// sorted), so that two states compare equal exactly when they hold the same.
using DatabaseState = std::map<std::string, std::vector<std::string>>;

// The working database, which every run rebuilds.
inline constexpr const char* kWorkDatabaseFile = "TwLUMToKelvra_Work.db";

inline std::string Hex(const void* data, int size) {
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

inline DatabaseState ReadState(const std::filesystem::path& folder,
                               const std::set<std::string>& runTimeColumns = {}) {
  DatabaseState state;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".db" && entry.path().filename() != kWorkDatabaseFile)
      files.push_back(entry.path());
  for (const auto& file : files) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      state[file.filename().string()] = {std::string("cannot open: ") + sqlite3_errmsg(db)};
      sqlite3_close(db);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\' AND name NOT LIKE '%\\_LUMMigration' ESCAPE '\\' ORDER BY name",
        -1, &list, nullptr);
    while (list && sqlite3_step(list) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
    }
    sqlite3_finalize(list);
    for (const auto& [table, sql] : tables) {
      std::vector<std::string> rows;
      sqlite3_stmt* select = nullptr;
      std::string quoted = "\"";
      for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += "\"";
      if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted).c_str(), -1, &select, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
      }
      std::vector<bool> runTime;
      for (int i = 0; select && i < sqlite3_column_count(select); ++i)
        runTime.push_back(runTimeColumns.count(file.stem().string() + "." + table + "." +
                                               sqlite3_column_name(select, i)) != 0);
      int rc = SQLITE_DONE;
      while (select && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(select); ++i) {
          if (i) row += '|';
          if (runTime[static_cast<std::size_t>(i)] && sqlite3_column_type(select, i) != SQLITE_NULL) {
            row += "<time of the run>";
            continue;
          }
          switch (sqlite3_column_type(select, i)) {
            case SQLITE_NULL:
              row += "NULL";
              break;
            case SQLITE_INTEGER:
              row += fmt::format("i:{}", sqlite3_column_int64(select, i));
              break;
            case SQLITE_FLOAT:
              row += fmt::format("f:{}", sqlite3_column_double(select, i));
              break;
            case SQLITE_TEXT:
              row += "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, i)));
              break;
            default:
              row += "b:" + Hex(sqlite3_column_blob(select, i), sqlite3_column_bytes(select, i));
              break;
          }
        }
        rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) rows.push_back(std::string("read failed: ") + sqlite3_errmsg(db));
      sqlite3_finalize(select);
      std::sort(rows.begin(), rows.end());
      rows.insert(rows.begin(), sql);
      state[file.stem().string() + "." + table] = std::move(rows);
    }
    sqlite3_close(db);
  }
  return state;
}

// The first difference between two states, for the failure message.
inline std::string FirstDifference(const DatabaseState& expected, const DatabaseState& actual) {
  for (const auto& [table, rows] : expected) {
    auto it = actual.find(table);
    if (it == actual.end()) return table + " is missing";
    if (it->second != rows) {
      const auto& other = it->second;
      for (size_t i = 0; i < std::max(rows.size(), other.size()); ++i) {
        const std::string a = i < rows.size() ? rows[i] : "<none>";
        const std::string b = i < other.size() ? other[i] : "<none>";
        if (a != b) return fmt::format("{} line {}: expected [{}], found [{}]", table, i, a, b);
      }
    }
  }
  for (const auto& [table, rows] : actual)
    if (!expected.count(table)) return table + " is there too";
  return {};
}

inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file and folder below the server folder, by its path there: its kind, permissions and, for a
// file, its content. Left out: the databases (compared as tables), the logs, and the backup folders
// named with the time of the run that made them. Of a template's "Backup_from_LUMMigration<stamp>"
// folders (the exports, passwords included) only this is kept, under "<template folder>/(exports kept)":
// that there are some, and whether each, with every folder and file in it, is its owner's only.
using FileState = std::map<std::string, std::string>;

// "private", or the first folder or file of the tree that others may read or enter.
inline std::string Privacy(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || (st.st_mode & 077) != 0)
    return "open to others: " + folder.filename().string();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0) {
      return "open to others: " + it->path().lexically_relative(folder).string();
    }
  }
  return "private";
}

inline bool IsStampedBackupFolder(const std::string& name) {
  return name == "Backup" || name.rfind("Backup_from_LUMMigration", 0) == 0;
}

inline FileState ReadFiles(const std::filesystem::path& server) {
  namespace fs = std::filesystem;
  FileState state;
  for (auto it = fs::recursive_directory_iterator(server); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(server);
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && (name == "Databases" || name == "Logs" || name == "TwLUMToKelvra.lock")) {
      it.disable_recursion_pending();
      continue;
    }
    if (IsStampedBackupFolder(name) && it->is_directory()) {
      it.disable_recursion_pending();
      if (name != "Backup") {
        std::string& exports = state[(relative.parent_path() / "(exports kept)").string()];
        if (exports.empty() || exports == "private") exports = Privacy(it->path());
      }
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string mode = fmt::format("{:o}", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      state[relative.string()] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      state[relative.string()] = "folder " + mode;
    } else {
      state[relative.string()] = "file " + mode + " " + FileBytes(it->path());
    }
  }
  return state;
}

inline std::string FirstDifference(const FileState& expected, const FileState& actual) {
  const auto shown = [](const std::string& what) {
    return what.size() > 80 ? what.substr(0, 80) + "..." : what;
  };
  for (const auto& [path, what] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) return path + " is missing";
    if (it->second != what)
      return fmt::format("{}: expected [{}], found [{}]", path, shown(what), shown(it->second));
  }
  for (const auto& [path, what] : actual)
    if (!expected.count(path)) return path + " is there too";
  return {};
}

}  // namespace tw::test
