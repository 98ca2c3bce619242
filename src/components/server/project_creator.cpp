/*
 * Creates a project by copying the two databases of a base project and then recording the copies
 * in the licenses database. CreateProject makes its checks before it changes anything, fills the
 * databases one after the other, and only then takes an ID and writes the registry rows, so a
 * failed copy uses up no ID. The databases made so far are listed, which lets the handler at the
 * end drop them. Callers see a failure as nullptr, not as an exception.
 */
#include "components/server/project_creator.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "components/server/schema_catalog.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"

namespace tw {
namespace {

constexpr const char* kSource = "ProjectCreator.CreateProject";
// For statements that give no rows, so that ADO builds no recordset for them.
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

// Makes every table of the base database in the new one: the catalogue's tables with their keys,
// indexes and defaults (completed with any column the base has beyond them), any other table as the base
// declares it. Rows are copied when withRows; the catalogue's seed rows are written otherwise.
void CopyDatabase(ado::Connection& base, ado::Connection& target, schema::DatabaseKind kind, bool withRows) {
  tableschema::InTransaction(target, [&] {
    for (const auto& table : tableschema::ListTables(base)) {
      auto baseColumns = tableschema::ReadColumns(base, table);
      std::vector<std::string> names;
      for (const auto& c : baseColumns) names.push_back(c.name);
      if (const schema::Table* known = schema::FindTable(kind, table)) {
        target.Execute(schema::CreateTableSql(*known), nullptr, kExecNoRows);
        for (const auto& index : schema::CreateIndexSql(*known)) target.Execute(index, nullptr, kExecNoRows);
        // Has to come before the rows are copied: CopyRows is given the name of every base column,
        // so the new table must have them all.
        for (const auto& c : baseColumns) {
          if (!known->FindColumn(c.name)) {
            target.Execute(
                "ALTER TABLE " + BracketName(known->name) + " ADD " + BracketName(c.name) + " " + c.type,
                nullptr, kExecNoRows);
          }
        }
        // The seed rows are left out when rows are copied, because the base may hold them already
        // and they would then be written twice.
        if (!withRows) {
          for (const auto& row : known->seedRows) target.Execute(row, nullptr, kExecNoRows);
        }
      } else {
        target.Execute(tableschema::CreateTableSql(table, baseColumns, true), nullptr, kExecNoRows);
      }
      if (withRows) tableschema::CopyRows(base, table, target, table, names);
    }
  });
}

// The quotes are part of the result, so it goes into a statement without QuoteLiteral. The time is
// local time, and localtime_r fills the caller's own buffer instead of a shared one.
std::string NowLiteral() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("'{:%Y-%m-%d %H:%M:%S}'", local);
}

// Gives the larger of the highest ID in use plus one and the stored counter, then stores the ID
// after it. With highest ID 12 and counter 15 the result is 15 and the counter becomes 16, so the
// IDs of deleted projects do not come back; with counter 9 the result is 13. Call it inside a
// transaction, as the counter table is empty between the two statements.
Long NextProjectId(ado::Connection& licenses) {
  auto& tools = RecordsetTools::Instance();
  auto& numbers = NumberTools::Instance();
  Long fromTable = numbers.ToLong(tools.GetMaxValue(licenses.shared_from_this(), "tblProjects", "nID")) + 1;
  Long fromCounter =
      numbers.ToLong(tools.GetMaxValue(licenses.shared_from_this(), "tblNextProjectID", "nID"));
  Long id = std::max(fromTable, fromCounter);
  licenses.Execute("DELETE FROM [tblNextProjectID]", nullptr, kExecNoRows);
  licenses.Execute(fmt::format("INSERT INTO [tblNextProjectID] ([nID]) VALUES ({})", id + 1), nullptr,
                   kExecNoRows);
  return id;
}

}  // namespace

ServerProjectPtr ProjectCreator::CreateProject(const std::string& name, const std::string& description,
                                               const std::string&, const ServerProjectPtr& baseProject,
                                               ServerSession& session, Long, Long, Long) {
  // Declared outside the try block so that the handler can reach it. It is set before the first
  // name enters the list of created databases, so it is not null when a database has to be
  // dropped.
  std::shared_ptr<ado::DatabaseServer> server;
  std::vector<std::string> created;  // databases made so far, removed again after a failure
  try {
    if (!session.IsConnected()) Raise(errnum::ObjectRequired, kSource, "The session is not connected");
    if (!baseProject) Raise(errnum::ObjectRequired, kSource, "No base project given");
    if (!IsAcceptableProjectName(name)) {
      Raise(errnum::InvalidProcedureCall, kSource, "\"" + name + "\" cannot be the name of a project");
    }
    if (session.Projects().FindByName(name) >= 0) {
      Raise(errnum::FileAlreadyExists, kSource, "A project named " + name + " exists already");
    }
    auto licensesStore = session.DataStores().Item(kStoreLicenses);
    auto baseData = baseProject->DataStores().Item(kStoreProjectData);
    auto baseDefinitions = baseProject->DataStores().Item(kStoreProjectDefinitions);
    // A project such as Users&Contacts has the users database as its data store. Copying that
    // would turn a server-wide database into the record database of one project.
    for (Long type : {kStoreLicenses, kStoreUsers, kStoreWebViews}) {
      if (EqualsNoCase(session.DataStores().Item(type)->DatabaseName(), baseData->DatabaseName())) {
        Raise(errnum::InvalidProcedureCall, kSource,
              "The project " + baseProject->Name() +
                  " keeps its records in a server database and cannot be a base");
      }
    }
    server = licensesStore->Server();
    if (!server) Raise(errnum::DbCannotOpenDatabase, kSource, "The database server is not known");
    const std::string dataName = ProjectDataDatabaseName(name);
    const std::string definitionsName = ProjectDefinitionsDatabaseName(name);
    // Both names are checked before either database is made. A database that existed before
    // therefore never enters the list and is never dropped by the handler.
    for (const auto& db : {dataName, definitionsName}) {
      if (server->DatabaseExists(db)) {
        Raise(errnum::FileAlreadyExists, kSource, "The database " + db + " exists already");
      }
    }

    server->CreateDatabase(definitionsName);
    // Listed before the copy starts, so that a copy that fails halfway still gets its database
    // removed.
    created.push_back(definitionsName);
    auto definitions = ado::Connection::Create(server->Connect(definitionsName));
    CopyDatabase(*baseDefinitions->GetConnection(1), *definitions, schema::DatabaseKind::ProjectDefinitions,
                 true);
    definitions->Close();

    server->CreateDatabase(dataName);
    created.push_back(dataName);
    auto data = ado::Connection::Create(server->Connect(dataName));
    CopyDatabase(*baseData->GetConnection(1), *data, schema::DatabaseKind::ProjectData, false);
    data->Close();

    ServerProject::Info info;
    info.name = name;
    info.description = description;
    info.baseProjectId = baseProject->ID();
    info.templateId = baseProject->TemplateID();
    info.recordTable = baseProject->RecordTable();
    auto licenses = licensesStore->GetConnection(1);
    const std::string serverName = licensesStore->ServerName();
    // The counter, the project row and the two store rows belong to one transaction, so a failure
    // among them leaves no project without its stores.
    tableschema::InTransaction(*licenses, [&] {
      info.id = NextProjectId(*licenses);
      licenses->Execute(
          fmt::format("INSERT INTO [tblProjects] ([nID],[tName],[tDescription],[nBaseProjectID],"
                      "[nTemplateID],[tRecordTable],[dtCreated]) VALUES ({},{},{},{},{},{},{})",
                      info.id, QuoteLiteral(name), QuoteLiteral(description), info.baseProjectId,
                      info.templateId, QuoteLiteral(info.recordTable), NowLiteral()),
          nullptr, kExecNoRows);
      // For a project "Support" this writes store type 32 with "Support01_Dat" and store type 64
      // with "Support01_Def".
      for (auto [type, db] : {std::pair<Long, std::string>{kStoreProjectData, dataName},
                              std::pair<Long, std::string>{kStoreProjectDefinitions, definitionsName}}) {
        licenses->Execute(
            fmt::format("INSERT INTO [tblProjectDataStores] ([nProjectID],[nStoreType],[tServerName],"
                        "[tDatabaseName],[nDBType]) VALUES ({},{},{},{},{})",
                        info.id, type, QuoteLiteral(serverName), QuoteLiteral(db), kDbSqlServer),
            nullptr, kExecNoRows);
      }
    });
    // The session's list learns of the project only after the registry rows are committed.
    auto stores = std::make_shared<DataStoreList>();
    stores->Add(std::make_shared<DataStore>(kStoreProjectData, serverName, dataName));
    stores->Add(std::make_shared<DataStore>(kStoreProjectDefinitions, serverName, definitionsName));
    auto project = std::make_shared<ServerProject>(info, stores);
    session.Projects().Add(project);
    ReportInfo(fmt::format("ProjectCreator.CreateProject: project {} ({}) created from {}", name, info.id,
                           baseProject->Name()),
               1);
    return project;
  } catch (...) {
    ReportCaught(kSource);
    for (const auto& db : created) {
      // Each drop has its own try block, so that a failure with one database does not keep the
      // other from being dropped, and no exception leaves the handler.
      try {
        server->DropDatabase(db);
      } catch (...) {
      }
    }
    return nullptr;
  }
}

}  // namespace tw
