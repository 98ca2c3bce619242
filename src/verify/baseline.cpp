/*
 * Records the state of the Kelvra databases in a text file of tab-separated lines and reads it
 * back for comparison. Take writes a header, the projects, then each database with its tables and
 * one digest line per row, and closes with an end mark. Open reads the file once and keeps just
 * the projects and the position of each table, and Load later goes to such a position and reads
 * the rows of one table. RowDigester serves the writing side here and can digest rows of a table
 * whose columns have changed since. EarlierMigrationTrace stands apart: it looks in the live
 * databases and the template folders for marks an earlier migration left.
 */
#include "verify/baseline.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>

#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "verify/table_rows.h"

namespace tw::verify {

namespace {

// Open compares the whole first line with this text, so a file with any other header is refused. A
// change to the line format needs a new text here.
constexpr const char* kHeader = "TwLUMToKelvra baseline 1";

// Keeps a record on one line and leaves raw tabs to mean field borders only. The backslash is
// escaped too, so that a value holding a backslash followed by "t" is not read back as a tab.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      // Any other escaped character stands for itself, which covers the doubled backslash. A lone
      // backslash at the end of the text is kept by the other branch.
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at the raw tabs first and unescapes each field afterwards; the other way round, tabs
// inside values would split fields. Even an empty line gives one field, so callers may read the
// first one untested.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(Unescape(
        std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += Escape(fields[i]);
  }
  return line + "\n";
}

std::string DatabaseKey(std::string_view database) {
  return FoldCase(database);
}

// Every table of one database into the file.
void WriteDatabase(std::ofstream& out, const std::string& database, const ado::ConnectionPtr& connection) {
  out << Line({"database", database});
  for (const std::string& table : ListTables(connection)) {
    if (IsMigrationTable(table)) continue;
    const std::vector<std::string> key = KeyColumns(connection, table);
    TableRows rows(connection, table);
    std::vector<std::string> columns;
    for (const auto& c : rows.Columns()) columns.push_back(c.name);
    // The number of key columns is stored because key names and column names follow in one list.
    // Key nID with columns nID and sName gives the fields table, name, 1, nID, nID, sName; Load
    // takes one name as key and the rest as columns.
    std::vector<std::string> header{"table", table, std::to_string(key.size())};
    header.insert(header.end(), key.begin(), key.end());
    header.insert(header.end(), columns.begin(), columns.end());
    out << Line(header);
    const RowDigester digester(columns, key, rows.Columns());
    while (rows.Next()) {
      const Digest d = digester.DigestOf(rows.Row());
      if (key.empty()) {
        out << "r\t" << d.Hex() << "\n";
      } else {
        out << "r\t" << d.Hex() << "\t" << Escape(digester.KeyOf(rows.Row())) << "\n";
      }
    }
  }
}

}  // namespace

// Without a key, equal rows share one digest and are only counted, so the counts are added up:
// digests seen 2 times and 1 time make 3 rows.
std::int64_t BaselineTable::RowCount() const {
  if (!keyColumns.empty()) return static_cast<std::int64_t>(rows.size());
  std::int64_t n = 0;
  for (const auto& [d, count] : contents) n += count;
  return n;
}

RowDigester::RowDigester(const std::vector<std::string>& columns, const std::vector<std::string>& keyColumns,
                         const std::vector<ado::ColumnInfo>& rowColumns)
    : keyNames_(keyColumns) {
  // Column names are matched without regard to case; -1 marks a column the rows at hand do not
  // have.
  auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < rowColumns.size(); ++i) {
      if (EqualsNoCase(rowColumns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  };
  for (const std::string& c : columns) positions_.push_back(find(c));
  for (const std::string& c : keyColumns) keyPositions_.push_back(find(c));
  // Collects the columns of the rows that the given column list does not name. They stay out of
  // the digest, and NewColumnsHoldValues looks at them separately.
  for (std::size_t i = 0; i < rowColumns.size(); ++i) {
    bool covered = false;
    for (const std::string& c : columns) covered = covered || EqualsNoCase(c, rowColumns[i].name);
    if (!covered) newPositions_.push_back(static_cast<int>(i));
  }
}

// Hashes the values in the order of the given column list, not of the row, so a table whose
// columns were merely reordered gives the same digests. A column that is gone adds a marker in its
// place instead of being skipped.
Digest RowDigester::DigestOf(const std::vector<Variant>& row) const {
  RowHasher h;
  for (int p : positions_) {
    if (p < 0) {
      h.Add("\x01missing");
    } else {
      h.Add(ValueToken(row[static_cast<std::size_t>(p)]));
    }
  }
  return h.Finish();
}

std::string RowDigester::KeyOf(const std::vector<Variant>& row) const {
  std::vector<Variant> values;
  // A missing key column counts as Null, so that names and values stay paired by position.
  for (int p : keyPositions_) values.push_back(p < 0 ? Variant::Null() : row[static_cast<std::size_t>(p)]);
  return KeyText(keyNames_, values);
}

bool RowDigester::NewColumnsHoldValues(const std::vector<Variant>& row) const {
  for (int p : newPositions_) {
    const Variant& v = row[static_cast<std::size_t>(p)];
    if (!v.IsNull() && !v.IsEmpty()) return true;
  }
  return false;
}

void Baseline::Take(ServerSession& session, const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Everything goes to a side file first, and the rename at the end puts it in place. Until then a
  // baseline already at the target path stays as it was.
  const std::filesystem::path part = file.string() + ".part";
  // The digests and keys are the administrator's data: readable by the owner only.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    Raise(errnum::PathFileAccess, "Baseline.Take", "The file " + part.string() + " cannot be written");
  ::close(fd);
  // Reopening the file just created keeps its permissions, which the stream itself has no way to
  // set.
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  out << kHeader << "\n" << Line({"taken", fmt::format("{:%Y-%m-%dT%H:%M:%S}", local)});

  // The projects first, then the databases.
  ProjectList& projects = session.Projects();
  const List keys = projects.Keys();
  std::vector<ServerProjectPtr> list;
  for (const Variant& key : keys) list.push_back(projects.Item(NumberTools::Instance().ToLong(key)));
  for (const ServerProjectPtr& p : list) {
    out << Line({"project", std::to_string(p->ID()), std::to_string(p->BaseProjectID()),
                 std::to_string(p->TemplateID()), p->Name(),
                 p->DataStores().Item(kStoreProjectDefinitions)->DatabaseName(),
                 p->DataStores().Item(kStoreProjectData)->DatabaseName()});
  }
  // A database that several stores name is written once. A second pass would list its tables
  // twice, since Open appends each table line to the entry of its database.
  std::set<std::string> done;
  for (Long type : {kStoreLicenses, kStoreUsers, kStoreWebViews}) {
    DataStorePtr store = session.DataStores().Item(type);
    if (done.insert(DatabaseKey(store->DatabaseName())).second) {
      WriteDatabase(out, store->DatabaseName(), store->GetConnection(1));
    }
  }
  for (const ServerProjectPtr& p : list) {
    for (Long type : {kStoreProjectDefinitions, kStoreProjectData}) {
      DataStorePtr store = p->DataStores().Item(type);
      if (!done.insert(DatabaseKey(store->DatabaseName())).second) continue;
      const bool wasOpen = store->IsOpen();
      WriteDatabase(out, store->DatabaseName(), store->GetConnection(1));
      // Closes only what this loop opened; a store that was open before stays open for its other
      // users.
      if (!wasOpen) store->Close(4);
    }
  }
  out << "end\n";
  out.close();
  // Tested after the close, because buffered text may reach the disk only then. One test is enough
  // for all the writes above, as a failed stream stays failed.
  if (!out) {
    std::filesystem::remove(part, ec);
    Raise(errnum::PathFileAccess, "Baseline.Take", "The file " + part.string() + " cannot be written");
  }
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    Raise(errnum::PathFileAccess, "Baseline.Take", "The baseline cannot be moved to " + file.string());
  }
}

bool Baseline::Open(const std::filesystem::path& file, std::string& whyNot) {
  path_ = file;
  projects_.clear();
  tables_.clear();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    whyNot = "there is no baseline (" + file.string() + ")";
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    whyNot = "the file " + file.string() + " is not a baseline";
    return false;
  }
  std::string database;
  bool ended = false;
  while (true) {
    // Taken before the line is read, so that it points at the start of the table line, where Load
    // begins again.
    const std::streamoff offset = in.tellg();
    if (!std::getline(in, line)) break;
    // Row lines are passed over without being split or stored; Load reads them when a table is
    // asked for.
    if (line.rfind("r\t", 0) == 0) continue;
    const std::vector<std::string> f = SplitFields(line);
    if (f[0] == "taken" && f.size() > 1) {
      taken_ = f[1];
    } else if (f[0] == "project" && f.size() >= 7) {
      BaselineProject p;
      p.id = static_cast<Long>(std::stol(f[1]));
      p.baseProjectId = static_cast<Long>(std::stol(f[2]));
      p.templateId = static_cast<Long>(std::stol(f[3]));
      p.name = f[4];
      p.definitionsDatabase = f[5];
      p.dataDatabase = f[6];
      projects_.push_back(std::move(p));
    } else if (f[0] == "database" && f.size() > 1) {
      database = DatabaseKey(f[1]);
      // Makes the entry even when no table line follows, so that HasDatabase knows a database
      // without tables.
      tables_[database];
    } else if (f[0] == "table" && f.size() > 1) {
      tables_[database].emplace_back(f[1], offset);
    } else if (f[0] == "end") {
      ended = true;
      break;
    }
  }
  // The end mark is the last line Take writes, so a file cut short is recognized by its absence.
  // What was read up to then stays in the members, so the result must be checked before they are
  // used.
  if (!ended) {
    whyNot = "the baseline " + file.string() + " is incomplete";
    return false;
  }
  return true;
}

// The pointer leads into the list that Open clears and fills, so it must not be kept across
// another Open.
const BaselineProject* Baseline::FindProject(Long id) const {
  for (const BaselineProject& p : projects_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const BaselineProject* Baseline::FindProjectByName(std::string_view name) const {
  for (const BaselineProject& p : projects_) {
    if (NameKey(p.name) == NameKey(name)) return &p;
  }
  return nullptr;
}

bool Baseline::HasDatabase(std::string_view database) const {
  return tables_.count(DatabaseKey(database)) != 0;
}

// An unknown database and one without tables both give an empty list; HasDatabase tells them
// apart.
std::vector<std::string> Baseline::TablesOf(std::string_view database) const {
  std::vector<std::string> names;
  const auto found = tables_.find(DatabaseKey(database));
  if (found == tables_.end()) return names;
  for (const auto& [table, offset] : found->second) names.push_back(table);
  return names;
}

// Gives nothing when the baseline does not hold the table, but raises when the file can no longer
// be read. The stored positions are byte offsets, so the file must be the same as when Open read
// it.
std::optional<BaselineTable> Baseline::Load(std::string_view database, std::string_view table) const {
  const auto db = tables_.find(DatabaseKey(database));
  if (db == tables_.end()) return std::nullopt;
  for (const auto& [name, offset] : db->second) {
    if (!EqualsNoCase(name, table)) continue;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset);
    std::string line;
    if (!in || !std::getline(in, line)) {
      Raise(errnum::PathFileAccess, "Baseline.Load", "The baseline " + path_.string() + " cannot be read");
    }
    const std::vector<std::string> f = SplitFields(line);
    BaselineTable t;
    t.database = std::string(database);
    t.table = name;
    const std::size_t keys = f.size() > 2 ? static_cast<std::size_t>(std::stoul(f[2])) : 0;
    for (std::size_t i = 3; i < f.size(); ++i) {
      (i < 3 + keys ? t.keyColumns : t.columns).push_back(f[i]);
    }
    // The rows of a table end at the first line of another kind: the next table, the next database
    // or the end mark.
    while (std::getline(in, line) && line.rfind("r\t", 0) == 0) {
      Digest d;
      if (!Digest::FromHex(std::string_view(line).substr(2, 32), d)) continue;
      if (keys == 0) {
        ++t.contents[d];
      } else {
        // After "r" and a tab, the 32 hex digits fill positions 2 to 33 and another tab stands at
        // 34, so the key text starts at 35. It is unescaped here because the line was not split
        // into fields.
        t.rows.emplace(line.size() > 35 ? Unescape(std::string_view(line).substr(35)) : std::string(), d);
      }
    }
    return t;
  }
  return std::nullopt;
}

// Returns the first mark found, worded as a reason, and nothing when none of the checks finds one.
// The order is the users database, the databases of each project, then the template folders.
std::optional<std::string> EarlierMigrationTrace(ServerSession& session) {
  auto tables = [](const DataStorePtr& store) {
    const bool wasOpen = store->IsOpen();
    std::vector<std::string> names = ListTables(store->GetConnection(1));
    if (!wasOpen) store->Close(4);
    return names;
  };
  DataStorePtr users = session.DataStores().Item(kStoreUsers);
  for (const std::string& t : tables(users)) {
    if (EndsWithNoCase(t, kLumCopySuffix)) return "the users database holds the working table " + t;
  }
  if (DbTableTool().FieldExists(users->GetConnection(1), "tblUser", "Previous_ID")) {
    return "the users table has the column Previous_ID the users migration adds";
  }
  ProjectList& projects = session.Projects();
  for (const Variant& key : projects.Keys()) {
    const ServerProjectPtr p = projects.Item(NumberTools::Instance().ToLong(key));
    for (Long type : {kStoreProjectDefinitions, kStoreProjectData}) {
      DataStorePtr store = p->DataStores().Item(type);
      // A project whose database does not exist has no tables to list, so it is passed over before
      // a connection is asked for.
      if (store->Server() == nullptr || !store->Server()->DatabaseExists(store->DatabaseName())) continue;
      for (const std::string& t : tables(store)) {
        if (EndsWithNoCase(t, kKelvraOrigSuffix))
          return "the database " + store->DatabaseName() + " holds " + t;
      }
    }
  }
  std::error_code ec;
  const std::filesystem::path import = std::filesystem::path(session.ServerPath()) / "Import";
  if (std::filesystem::is_directory(import, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(import, ec)) {
      if (!entry.is_directory(ec)) continue;
      for (const auto& inner : std::filesystem::directory_iterator(entry.path(), ec)) {
        // Looks one level down, in each folder directly under Import, and compares only the start
        // of the name, so a backup with something added to its name is found as well.
        if (inner.path().filename().string().rfind("Backup_for_LUMMigration", 0) == 0) {
          return "the template folder " + entry.path().string() + " holds " +
                 inner.path().filename().string();
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace tw::verify
