/*
 * Keeps a table in the licenses store that records which projects this migration began and
 * finished creating, so that a later run can tell its own half-made databases from those of
 * others. The constructor loads the records, or makes the table when it is missing. BeginCreation
 * must come before the project's databases are made; Created or NotCreated then closes the record.
 * Each of these writes the table first and changes the sets in memory afterwards, so a failing
 * statement leaves memory as it was.
 */
#include "migration/created_projects.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/recordset.h"

namespace tw::basLUMToKelvra {

namespace {
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;
// These texts are stored in tState and compared by later runs; with another text for kCreated,
// rows already written would be read as unfinished creations.
constexpr const char* kCreating = "creating";
constexpr const char* kCreated = "created";

std::string Table() {
  return BracketName(kCreatedProjectsTable);
}
}  // namespace

// Changes nothing in the database; a missing table gives an empty result. Rows still marked as
// creating are split by whether the project list knows the name.
CreatedProjects::Recorded CreatedProjects::Read(const ado::ConnectionPtr& connection,
                                                const ProjectList& kelvraProjects) {
  Recorded recorded;
  if (!DbTableTool().TableExists(connection, std::string(kCreatedProjectsTable))) return recorded;
  const StringTools& strings = StringTools::Instance();
  const NumberTools& numbers = NumberTools::Instance();
  ado::RecordsetPtr rs = connection->Execute(
      "SELECT [tName],[nLumProjectID],[nProjectID],[tState] FROM " + Table(), nullptr, ado::adCmdText);
  for (; !rs->Eof(); rs->MoveNext()) {
    ado::Fields& f = rs->GetFields();
    const std::string name = strings.ToString(f.Item(0L).Value());
    if (strings.ToString(f.Item(3L).Value()) == kCreated) {
      recorded.created.insert(numbers.ToLong(f.Item(2L).Value()));
      continue;
    }
    // A negative ID means the name is not registered. An unfinished row whose project is listed
    // with ID 12 counts as created with 12; an unlisted one stays in creating under its
    // case-folded name.
    const Long id = kelvraProjects.FindByName(name);
    if (id >= 0) {
      recorded.registeredSince.emplace_back(name, id);  // a creation a killed run finished
      recorded.created.insert(id);
    } else {
      recorded.creating.emplace(FoldCase(name), numbers.ToLong(f.Item(1L).Value()));
    }
  }
  rs->Close();
  return recorded;
}

CreatedProjects::CreatedProjects(DataStorePtr kelvraLicenses, const ProjectList& kelvraProjects)
    : licenses_(std::move(kelvraLicenses)) {
  if (!licenses_) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No licenses store given");
  const ado::ConnectionPtr connection = licenses_->GetConnection(1);
  if (!DbTableTool().TableExists(connection, std::string(kCreatedProjectsTable))) {
    Write("CREATE TABLE " + Table() +
          " ([tName] NVARCHAR(255) NOT NULL PRIMARY KEY, [nLumProjectID] INT, [nProjectID] INT, [tState] "
          "NVARCHAR(20) NOT NULL, [dtChanged] DATETIME)");
    return;
  }
  Recorded recorded = Read(connection, kelvraProjects);
  created_ = std::move(recorded.created);
  creating_ = std::move(recorded.creating);
  // Read has already put these IDs into the created set; the call is needed to update their rows,
  // so that the next run finds them marked as created.
  for (const auto& [name, id] : recorded.registeredSince) Created(name, id);
}

void CreatedProjects::Write(const std::string& sql) const {
  licenses_->GetConnection(1)->Execute(sql, nullptr, kExecNoRows);
}

// Refuses before anything is removed: without an unfinished record of the name, the first existing
// database raises. With one, whichever of the two databases exist are dropped.
void CreatedProjects::BeginCreation(const std::string& name, Long lumProjectId) {
  const std::shared_ptr<ado::DatabaseServer> server = licenses_->Server();
  if (!server) Raise(errnum::DbCannotOpenDatabase, "basLUMToKelvra", "The database server is not known");
  const bool leftByUs = creating_.count(FoldCase(name)) != 0;
  for (const std::string& database : {ProjectDefinitionsDatabaseName(name), ProjectDataDatabaseName(name)}) {
    if (!server->DatabaseExists(database)) continue;
    if (!leftByUs) {
      Raise(errnum::FileAlreadyExists, "basLUMToKelvra",
            fmt::format(
                "The database {} exists already, but no Kelvra project uses it and this migration did not "
                "make it; the project {} is not created (remove or rename the database first)",
                database, name));
    }
    // What an interrupted creation of this migration left: made again from the start.
    server->DropDatabase(database);
    ReportInfo(
        fmt::format("Projects: the database {}, which an interrupted creation of the project {} left, was "
                    "removed; the project is created again",
                    database, name),
        1);
  }
  // tName is the primary key, so the row of an interrupted attempt has to go before the insert;
  // when there is none, the statement deletes nothing.
  Write("DELETE FROM " + Table() + " WHERE [tName]=" + QuoteLiteral(name));
  // nProjectID stays NULL until Created fills it in, because the new project has no ID yet.
  Write(fmt::format(
      "INSERT INTO {} ([tName],[nLumProjectID],[nProjectID],[tState],[dtChanged]) VALUES ({},{},NULL,{},"
      "GETDATE())",
      Table(), QuoteLiteral(name), lumProjectId, QuoteLiteral(kCreating)));
  // The record reaches the disk before the first file of the project is made: lost in a crash of the
  // machine while the project's database files remain, it would leave them unknown to every later run,
  // and the project could never be created.
  licenses_->GetConnection(1)->Backend().MakeCommitsDurable();
  creating_[FoldCase(name)] = lumProjectId;
}

// Updates the row BeginCreation wrote, found by name; without that row the statement changes
// nothing in the table.
void CreatedProjects::Created(const std::string& name, Long kelvraProjectId) {
  Write(fmt::format("UPDATE {} SET [nProjectID]={}, [tState]={}, [dtChanged]=GETDATE() WHERE [tName]={}",
                    Table(), kelvraProjectId, QuoteLiteral(kCreated), QuoteLiteral(name)));
  creating_.erase(FoldCase(name));
  created_.insert(kelvraProjectId);
}

// Removes only the record. A database of the project that still exists afterwards counts as
// foreign, and the next BeginCreation for that name raises.
void CreatedProjects::NotCreated(const std::string& name) {
  Write("DELETE FROM " + Table() + " WHERE [tName]=" + QuoteLiteral(name));
  creating_.erase(FoldCase(name));
}

}  // namespace tw::basLUMToKelvra
