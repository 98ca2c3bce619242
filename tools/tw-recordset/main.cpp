// tw-recordset: looks into persisted recordset files (the XML the template folders hold), applies
// XSD table definitions to embedded databases and exports tables as XML recordset files.
//
//   tw-recordset dump FILE                       columns, then one JSON array per row (pending
//                                                changes applied)
//   tw-recordset copy IN OUT                     loads IN and saves it as OUT, values untouched
//   tw-recordset xsd FILE.xsd DATABASE-FILE      creates or completes the table the definition
//                                                describes, and its indexes; prints the statements
//   tw-recordset export DATABASE-FILE TABLE OUT.xml [--where TEXT]
//                                                writes the table's rows (or those matching the
//                                                condition) as an XML recordset file
//
// A database file is an embedded database: NAME.db in its folder. A file that cannot be loaded,
// or a definition or export that is refused, gives the reported text on stderr and exit status 1;
// wrong arguments exit with 2.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "components/helpers/error_reporter.h"
#include "components/helpers/string_tools.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "components/server/db_table_tool.h"
#include "core/error.h"
#include "core/text.h"
#include "data/table_export.h"
#include "data/xsd_dt_mgr.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"
#include "recording_server.h"
#include "support/memory_policy.h"

namespace {

using tw::Variant;
using tw::VarType;

// Chooses the JSON form by the type the value holds, not by the column's declared type, so one
// column can give numbers in some rows and null in others. Types without a case of their own fall
// back to their text.
nlohmann::json ToJson(const Variant& v) {
  switch (v.Type()) {
    // An unset value and a database null both print as null, so the output does not tell them
    // apart.
    case VarType::Empty:
    case VarType::Null:
      return nullptr;
    case VarType::Boolean:
      return v.ToBool();
    // The three integer types go through the widest one, so none is cut and they print alike.
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return v.ToLongLong();
    case VarType::Double: {
      const double d = v.ToDouble();
      if (!std::isfinite(d)) return v.ToStr();  // JSON has no NaN or infinity: their text
      return d;
    }
    case VarType::Currency:
      return v.ToCurrency().ToDouble();
    case VarType::Date:
      return tw::FormatIsoDateTime(v.ToDate(), true);
    case VarType::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (auto b : v.AsBytes()) {
        // High half first: the byte 0x2F gives "2f". Two digits for each byte keep leading zeros,
        // and an empty value gives an empty string, not null.
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
      }
      return hex;
    }
    default:
      return v.ToStr();
  }
}

// Replaces each line end character by one blank, so a CRLF leaves two blanks and the length stays
// the same. Messages and statements pass through here to keep one report on one output line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Warnings do not stop the load. They go to stderr, so that the JSON lines of a dump on stdout can
// still be read by another program.
tw::ado::RecordsetPtr Load(const std::string& path) {
  auto rs = tw::ado::Recordset::Create();
  rs->Open(path);
  for (const auto& w : rs->Warnings())
    std::cerr << "tw-recordset: warning: " << path << ": " << OneLine(w) << "\n";
  return rs;
}

void Dump(const std::string& path) {
  auto rs = Load(path);
  // Taken once, before the rows are walked: the same Field objects give the values of whichever
  // row the recordset stands on, so the inner loop below needs no new lookup.
  tw::ado::Fields& fields = rs->GetFields();
  nlohmann::json columns = nlohmann::json::array();
  for (tw::ado::Field& f : fields) {
    columns.push_back(
        {{"name", f.Name()}, {"type", f.Type()}, {"size", f.DefinedSize()}, {"attributes", f.Attributes()}});
  }
  const auto print = [](const nlohmann::json& j) {
    // Compact form without indentation, so every object stays on one line. The replace handler
    // puts U+FFFD in place of bytes that are not valid UTF-8; with the default handler the library
    // would throw in the middle of the output.
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  };
  print(nlohmann::json{{"columns", columns}});
  // The columns are out by now, so an empty recordset still shows its structure. Leaving here
  // means MoveFirst is only called when there is a row to move to.
  if (rs->RecordCount() == 0) return;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    nlohmann::json row = nlohmann::json::array();
    for (tw::ado::Field& f : fields) row.push_back(ToJson(f.Value()));
    print(row);
  }
}

void Copy(const std::string& in, const std::string& out) {
  // The loaded recordset is saved directly, without the conversions Dump makes for JSON. Warnings
  // of the load still reach stderr.
  Load(in)->Save(out, tw::ado::adPersistXML);
}

// Wrong arguments: exit status 2.
struct UsageError {
  // Carries the finished message to main. It is for arguments the command line parser accepts but
  // the command cannot use, such as a file name with the wrong ending.
  std::string text;
};

// Prints the failures the system reports (level 1), as they come.
class FailurePrinter : public tw::ReportSink {
 public:
  tw::Long Mask() const override { return 1; }
  void Record(const tw::Report& r) override {
    // Information is neither printed nor counted, so count tells the callers whether a real
    // failure has been shown.
    if (r.eventType == tw::kEventInformation) return;
    std::string line = r.source;
    if (r.error && !r.error->description.empty()) line += ": " + r.error->description;
    std::cerr << "tw-recordset: " << OneLine(line) << "\n";
    ++count;
  }
  // Lets Xsd add a message of its own when the work failed and nothing was reported.
  int count = 0;
};

// An embedded database given as its file (NAME.db), reached through a server that records the
// statements run on it.
struct Database {
  std::shared_ptr<tw::tools::RecordingServer> server;
  // The key under which the server is registered. The store gets this name, not the server object,
  // so the entry must last as long as the store is used.
  std::string serverName;
  tw::DataStorePtr store;

  // Splits the path into folder and database name, makes sure the database is there, registers the
  // recording server and opens a store on it. With create set a missing database is made,
  // otherwise it is an error, so that an export from a mistyped name leaves no empty database
  // behind.
  Database(const std::string& file, bool create) {
    const std::filesystem::path path(file);
    const std::string fileName = path.filename().string();
    // A length of three or less also refuses ".db" alone, which would give an empty database name,
    // and keeps the subtraction from going below zero. The ending is compared without regard to
    // case.
    if (fileName.size() <= 3 || !tw::EqualsNoCase(fileName.substr(fileName.size() - 3), ".db")) {
      throw UsageError{"a database file is named NAME.db: " + file};
    }
    const std::string name = fileName.substr(0, fileName.size() - 3);
    // A bare file name has no parent path, which would be an empty folder name, so the current
    // folder is named outright.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    server =
        std::make_shared<tw::tools::RecordingServer>(std::make_shared<tw::dbserver::EmbeddedServer>(folder));
    if (!server->DatabaseExists(name)) {
      if (!create)
        tw::Raise(tw::errnum::DbCannotOpenDatabase, "tw-recordset",
                  "The database file " + file + " does not exist.");
      server->CreateDatabase(name);
      std::cout << "created the database " << file << "\n";
    }
    serverName = "tw-recordset-" + std::to_string(::getpid());
    // Has to come before the store is made, since the store is told only the name of its server.
    tw::DatabaseServers::Instance().Register(serverName, server);
    store = std::make_shared<tw::DataStore>(64, serverName, name);
  }
  ~Database() {
    // Closed before the server is unregistered, because the store reaches its server through that
    // name.
    if (store) store->Close();
    tw::DatabaseServers::Instance().Unregister(serverName);
  }
  // A copy would unregister the same name a second time and close a store still in use by the
  // other one.
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
};

// Compares the start only, ignoring case. The callers end the word with a blank, which is what
// makes it a whole word: "DROP " does not match a statement starting with DROPPED.
bool StartsWithWord(const std::string& sql, std::string_view word) {
  return sql.size() >= word.size() && tw::EqualsNoCase(std::string_view(sql).substr(0, word.size()), word);
}

// Has two sources for its report: the recording server knows the statements that ran, the error
// reporter knows the columns that were added. Both are printed even when the table manager fails,
// so the user sees what was already changed in the database.
int Xsd(const std::string& xsdFile, const std::string& databaseFile) {
  // Checked before the Database is made, as that creates a missing database: a wrong definition
  // name must not leave a new database file.
  if (!std::filesystem::is_regular_file(xsdFile)) throw UsageError{"no such file: " + xsdFile};
  Database db(databaseFile, true);
  auto failures = std::make_shared<FailurePrinter>();
  // Gathers reports for reading after the run, while the other sink prints failures at once. The
  // shared pointer keeps the gathered reports alive once the sink is removed.
  auto changes = std::make_shared<tw::MemorySink>(32);
  tw::ErrorReporter::Instance().AddSink(failures);
  tw::ErrorReporter::Instance().AddSink(changes);
  const bool ok = tw::CTwXSDDTMgr().CreateTableFromFile(db.store, xsdFile);
  // Both sinks come off before the printing starts, so that they hold nothing but reports made
  // during the run.
  tw::ErrorReporter::Instance().RemoveSink(failures);
  tw::ErrorReporter::Instance().RemoveSink(changes);
  std::vector<std::string> indexes;
  for (const std::string& sql : db.server->Statements()) {
    if (StartsWithWord(sql, "CREATE ") || StartsWithWord(sql, "ALTER ") || StartsWithWord(sql, "DROP ")) {
      std::cout << "ran: " << OneLine(sql) << "\n";
    }
    if (StartsWithWord(sql, "CREATE INDEX ") || StartsWithWord(sql, "CREATE UNIQUE INDEX ")) {
      // Skips the six characters of "INDEX " to reach the name. In "CREATE INDEX ix1 ON t (a)" the
      // name starts at 13, " ON " is found at 16, and the three characters between give ix1.
      const std::size_t from = sql.find("INDEX ") + 6;
      indexes.push_back(sql.substr(from, sql.find(" ON ", from) - from));
    }
  }
  std::string added;
  for (const auto& r : changes->Reports()) {
    constexpr std::string_view kCreated = "...field ";
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    if (r.source.rfind(kCreated, 0) != 0) continue;
    const std::size_t end = r.source.rfind(" created in table ");
    // The second test matters when the name is empty: in "...field created in table t" both
    // phrases share one blank, so end is 8 while the prefix is 9 long, and the length computed
    // below would wrap around.
    if (end == std::string::npos || end < kCreated.size()) continue;
    added += (added.empty() ? "" : ", ") + r.source.substr(kCreated.size(), end - kCreated.size());
  }
  if (!added.empty()) std::cout << "columns added: " << OneLine(added) << "\n";
  std::string created;
  for (const auto& i : indexes) created += (created.empty() ? "" : ", ") + i;
  std::cout << "indexes created: " << (created.empty() ? "none" : OneLine(created)) << "\n";
  if (!ok) {
    // A failure without a report leaves the user with no reason, so the missing definition is
    // named here. Otherwise FailurePrinter has already shown it.
    if (failures->count == 0) std::cerr << "tw-recordset: " << xsdFile << " holds no table definition\n";
    return 1;
  }
  return 0;
}

// Checks the output name first, then the database, then the table, so each wrong input is named
// before the exporter starts. Messages of the exporter itself come through the failure sink.
int Export(const std::string& databaseFile, const std::string& table, const std::string& out,
           const std::string& where) {
  const std::filesystem::path target(out);
  const std::string fileName = target.filename().string();
  if (fileName.size() <= 4 || !tw::EqualsNoCase(fileName.substr(fileName.size() - 4), ".xml")) {
    throw UsageError{"the file to write is named NAME.xml: " + out};
  }
  Database db(databaseFile, false);
  tw::DbTableTool tool;
  const tw::ado::ConnectionPtr connection = db.store->GetConnection(1);
  if (!tool.TableExists(connection, table)) {
    std::cerr << "tw-recordset: the database " << databaseFile << " has no table " << table << "\n";
    return 1;
  }
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  auto failures = std::make_shared<FailurePrinter>();
  tw::ErrorReporter::Instance().AddSink(failures);
  // The exporter takes lists that belong together by position: one table, one condition, one file
  // name. The name goes in without its ending, so out.xml is passed as out.
  const bool ok = tw::CTwOstDBExp().ExportAll(
      db.store, folder, tw::Variant(tw::List{tw::Variant(table)}), tw::Variant(tw::List{tw::Variant(where)}),
      tool, tw::Variant(tw::List{tw::Variant(fileName.substr(0, fileName.size() - 4))}));
  tw::ErrorReporter::Instance().RemoveSink(failures);
  if (!ok) return 1;
  // The number printed comes from this query, run after the export with the same condition, not
  // from the exporter. The table name is quoted, while the condition stands as the SQL text given
  // to --where.
  std::string count = "SELECT COUNT(*) FROM " + tw::StringTools::Instance().QuoteName(table);
  if (!where.empty()) count += " WHERE " + where;
  auto rs = connection->Execute(count);
  std::cout << "exported " << tw::ToText(rs->GetFields().Item(0).Value()) << " rows of " << table << " to "
            << out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tw::ApplyMemoryPolicy();
  CLI::App app{
      "Inspect and copy persisted recordset (XML) files, apply XSD table definitions to embedded "
      "databases and export tables as XML recordset files."};
  app.require_subcommand(1);
  // Some variables serve two subcommands: out for copy and export, database for xsd and export.
  // That works because exactly one subcommand is accepted in a run.
  std::string file, in, out, xsdFile, database, table, where;
  CLI::App* dump = app.add_subcommand("dump", "Print the columns and the rows of FILE as JSON lines");
  dump->add_option("FILE", file, "persisted recordset file")->required();
  CLI::App* copy = app.add_subcommand("copy", "Load IN and save it again as OUT");
  copy->add_option("IN", in, "persisted recordset file to read")->required();
  copy->add_option("OUT", out, "file to write (replaced)")->required();
  CLI::App* xsd = app.add_subcommand(
      "xsd",
      "Create the table FILE.xsd describes in the embedded database DATABASE-FILE (NAME.db, created when "
      "missing), or add the columns it lacks, and create the declared indexes; prints the statements run");
  xsd->add_option("FILE.xsd", xsdFile, "XSD table definition")->required();
  xsd->add_option("DATABASE-FILE", database, "embedded database file NAME.db")->required();
  CLI::App* exportCmd = app.add_subcommand(
      "export",
      "Write the rows of TABLE of the embedded database DATABASE-FILE (or those matching --where) as the XML "
      "recordset file OUT.xml, free text encoded; an existing OUT.xml is backed up into Backup beside it");
  exportCmd->add_option("DATABASE-FILE", database, "embedded database file NAME.db")->required();
  exportCmd->add_option("TABLE", table, "table to export")->required();
  exportCmd->add_option("OUT.xml", out, "file to write")->required();
  exportCmd->add_option("--where", where, "condition on the rows, SQL without the word WHERE");
  // Leaves main at once when the arguments do not parse or help is asked for, so the code below
  // can count on the required ones being set.
  CLI11_PARSE(app, argc, argv);
  try {
    // A subcommand tests true when it was given on the command line. Dump and Copy return nothing
    // and report trouble by throwing, so they run on to the exit status 0 at the end.
    if (*dump) Dump(file);
    if (*copy) Copy(in, out);
    if (*xsd) return Xsd(xsdFile, database);
    if (*exportCmd) return Export(database, table, out, where);
  } catch (const UsageError& e) {
    std::cerr << "tw-recordset: " << e.text << "\n";
    return 2;
  } catch (const tw::TwError& e) {
    std::cerr << "tw-recordset: " << OneLine(e.Info().description) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tw-recordset: " << OneLine(e.what()) << "\n";
    return 1;
  }
  return 0;
}
