// The baseline: Kelvra's own rows, taken before a migration first writes into an installation, so that
// a reconciliation can tell them from the rows the migrations brought and say which of them changed,
// vanished or gained child rows.
//
// For every database a migration may write (the licenses, users and web-views databases and the
// definitions and data databases of every Kelvra project) and every table in it, the file records the
// table's columns, and for each row its key (the primary key's values; a table without one is kept as
// a multiset of row digests) and a digest of all its values. It also records the Kelvra projects there
// were (ID, name, base project, template, databases). No value is kept in the clear, only digests and
// keys, and the file is readable by its owner only. It lies beside the run reports:
// <server>/Logs/TwLUMToKelvra_baseline.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/server/server_session.h"
#include "verify/canonical.h"

namespace tw::verify {

inline constexpr const char* kBaselineFileName = "TwLUMToKelvra_baseline.txt";

// A Kelvra project as the baseline recorded it.
struct BaselineProject {
  Long id = 0;
  Long baseProjectId = 0;
  Long templateId = 0;
  std::string name;
  std::string definitionsDatabase;
  std::string dataDatabase;
};

// The rows of one table as the baseline recorded them.
struct BaselineTable {
  std::string database;
  std::string table;
  std::vector<std::string> keyColumns;                            // empty: rows kept by their digests only
  std::vector<std::string> columns;                               // the columns the digests cover, in order
  std::unordered_map<std::string, Digest> rows;                   // key text -> digest (keyed tables)
  std::unordered_map<Digest, std::int64_t, DigestHash> contents;  // digest -> rows (tables without a key)
  std::int64_t RowCount() const;
};

// The digest of a row over the baseline's columns (found by name among the row's; a column the row
// lacks counts as missing), and its key text over the key columns.
class RowDigester {
 public:
  RowDigester(const std::vector<std::string>& columns, const std::vector<std::string>& keyColumns,
              const std::vector<ado::ColumnInfo>& rowColumns);
  Digest DigestOf(const std::vector<Variant>& row) const;
  std::string KeyOf(const std::vector<Variant>& row) const;
  // Columns of the row that the baseline does not cover (added since) holding a value.
  bool NewColumnsHoldValues(const std::vector<Variant>& row) const;

 private:
  std::vector<int> positions_;  // -1: the row lacks the column
  std::vector<std::string> keyNames_;
  std::vector<int> keyPositions_;
  std::vector<int> newPositions_;
};

class Baseline {
 public:
  static std::filesystem::path PathIn(const std::filesystem::path& reportFolder) {
    return reportFolder / kBaselineFileName;
  }

  // Records the installation behind the session into the file (written under another name and moved
  // into place whole, readable by the owner only). Raises TwError when a database cannot be read or
  // the file cannot be written.
  static void Take(ServerSession& session, const std::filesystem::path& file);

  // Reads the file's index. False (whyNot says why) when it is missing or not a baseline.
  bool Open(const std::filesystem::path& file, std::string& whyNot);
  const std::filesystem::path& Path() const { return path_; }
  const std::string& Taken() const { return taken_; }
  const std::vector<BaselineProject>& Projects() const { return projects_; }
  const BaselineProject* FindProject(Long id) const;
  const BaselineProject* FindProjectByName(std::string_view name) const;
  bool HasDatabase(std::string_view database) const;
  // The tables recorded for a database.
  std::vector<std::string> TablesOf(std::string_view database) const;
  // The rows of a table; nullopt when the baseline does not have it. Raises TwError when the file
  // cannot be read.
  std::optional<BaselineTable> Load(std::string_view database, std::string_view table) const;

 private:
  std::filesystem::path path_;
  std::string taken_;
  std::vector<BaselineProject> projects_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::streamoff>>>
      tables_;  // database key
};

// What shows that a migration has written into the installation already (so that a baseline taken now
// would hold migrated rows); nullopt when nothing does.
std::optional<std::string> EarlierMigrationTrace(ServerSession& session);

}  // namespace tw::verify
