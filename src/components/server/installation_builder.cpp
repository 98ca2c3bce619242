#include "components/server/installation_builder.h"

#include <fmt/format.h>

#include <fstream>

#include "components/server/db_table_tool.h"
#include "components/server/logon_manager.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/embedded_server.h"

namespace tw {
namespace {

constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

std::string RegText(std::string_view text) {
  return "\"" + ReplaceAll(ReplaceAll(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

// Maps a Kelvra database name to the product's own: Users_mdb stays as it is for Kelvra and
// becomes Users_mdb_lum for LUM.
std::string DbName(std::string_view kelvra, schema::Product product) {
  return product == schema::Product::Lum ? LumDatabaseName(kelvra) : std::string(kelvra);
}

// Field definition rows of the record table columns every project starts with.
struct StartField {
  const char* column;
  const char* caption;
  // Written to nFieldType, so it has to be one of the type codes that FieldDefinition::FieldType
  // uses, such as 10 for text.
  Long type;
  Long size;
  // An empty text means no lookup table, which AddProject writes as NULL. It must not be a null
  // pointer, because AddProject reads its first character.
  const char* lookup;
};

}  // namespace

InstallationBuilder::InstallationBuilder(std::filesystem::path serverFolder)
    : serverFolder_(std::move(serverFolder)) {
  config_.databaseFolder = serverFolder_ / "Databases";
}

// The first call makes the database folder and the server, and later calls return that same
// server. Creating databases and connecting both go through it, so a database made by one method
// is there for the next.
std::shared_ptr<ado::DatabaseServer> InstallationBuilder::Server() {
  if (!server_) {
    std::filesystem::create_directories(config_.databaseFolder);
    server_ = std::make_shared<dbserver::EmbeddedServer>(config_.databaseFolder);
  }
  return server_;
}

ado::ConnectionPtr InstallationBuilder::Connect(const std::string& database) {
  return ado::Connection::Create(Server()->Connect(database));
}

void InstallationBuilder::CreateServer() {
  for (const char* folder :
       {"Import/#Template#1/Originals", "OstrelWeb/CustomizedFiles", "OstrelWeb/SPTemplates", "Logs"}) {
    std::filesystem::create_directories(serverFolder_ / folder);
  }
  config_.Save(serverFolder_);
  auto& server = *Server();
  schema::CreateDatabase(server, config_.licensesDatabase, schema::DatabaseKind::Licenses);
  schema::CreateDatabase(server, config_.usersDatabase, schema::DatabaseKind::Users);
  schema::CreateDatabase(server, config_.webViewsDatabase, schema::DatabaseKind::WebViews);

  // The Users&Contacts project keeps its records (the users) in the users database.
  const std::string definitions = ProjectDefinitionsDatabaseName(kUsersProjectName);
  schema::CreateDatabase(server, definitions, schema::DatabaseKind::ProjectDefinitions);
  auto licenses = Connect(config_.licensesDatabase);
  licenses->Execute(
      fmt::format("INSERT INTO [tblProjects] ([nID],[tName],[tDescription],[nBaseProjectID],[nTemplateID],"
                  "[tRecordTable]) VALUES ({},{},'Users and contacts',0,1,'tblUser')",
                  kUsersProjectId, QuoteLiteral(kUsersProjectName)),
      nullptr, kExecNoRows);
  for (auto [type, db] : {std::pair<Long, std::string>{kStoreProjectData, config_.usersDatabase},
                          std::pair<Long, std::string>{kStoreProjectDefinitions, definitions}}) {
    licenses->Execute(
        fmt::format("INSERT INTO [tblProjectDataStores] ([nProjectID],[nStoreType],[tServerName],"
                    "[tDatabaseName],[nDBType]) VALUES ({},{},{},{},2)",
                    kUsersProjectId, type, QuoteLiteral(config_.serverName), QuoteLiteral(db)),
        nullptr, kExecNoRows);
  }
  licenses->Close();
  auto defs = Connect(definitions);
  defs->Execute(
      "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) "
      "VALUES (3,'User','subUser','1',1)",
      nullptr, kExecNoRows);
  Long id = 100;
  for (const StartField& f :
       {StartField{"nID", "User ID", 4, 0, ""}, StartField{"tLoginName", "Login name", 10, 255, ""},
        StartField{"tFirstName", "First name", 10, 255, ""},
        StartField{"tLastName", "Last name", 10, 255, ""}, StartField{"tEmail", "E-mail", 10, 255, ""}}) {
    defs->Execute(
        fmt::format("INSERT INTO [tblDtsFields] ([nID],[tName],[tCaption],[tTableName],[tColumnName],"
                    "[tBoundControlName],[nFieldType],[nFieldSize],[nDataStoreType],[nDestinationTabID]) "
                    "VALUES ({},{},{},'tblUser',{},{},{},{},32,3)",
                    id++, QuoteLiteral(f.column), QuoteLiteral(f.caption), QuoteLiteral(f.column),
                    QuoteLiteral(f.column), f.type, f.size),
        nullptr, kExecNoRows);
  }
  defs->Close();
}

// Makes the databases alone: no project is recorded in them, and the configuration file is not
// written again.
void InstallationBuilder::CreateLumServerDatabases() {
  auto& server = *Server();
  schema::CreateDatabase(server, LumDatabaseName(config_.licensesDatabase), schema::DatabaseKind::Licenses,
                         schema::Product::Lum);
  schema::CreateDatabase(server, LumDatabaseName(config_.usersDatabase), schema::DatabaseKind::Users,
                         schema::Product::Lum);
  schema::CreateDatabase(server, LumDatabaseName(config_.webViewsDatabase), schema::DatabaseKind::WebViews,
                         schema::Product::Lum);
}

void InstallationBuilder::AddUser(Long id, const std::string& loginName, const std::string& password,
                                  bool administrator, schema::Product product) {
  auto users = Connect(DbName(config_.usersDatabase, product));
  users->Execute(
      fmt::format("INSERT INTO [tblUser] ([nID],[tLoginName],[tPasswordHash],[fAdministrator]) "
                  "VALUES ({},{},{},{})",
                  id, QuoteLiteral(loginName), QuoteLiteral(HashPassword(password)), administrator ? 1 : 0),
      nullptr, kExecNoRows);
  users->Close();
}

void InstallationBuilder::AddProject(Long id, const std::string& name, Long templateId, Long baseProjectId,
                                     schema::Product product, bool withDatabases,
                                     const std::string& description) {
  if (!IsAcceptableProjectName(name)) {
    Raise(errnum::InvalidProcedureCall, "InstallationBuilder.AddProject",
          "\"" + name + "\" cannot name a project");
  }
  auto licenses = Connect(DbName(config_.licensesDatabase, product));
  licenses->Execute(
      fmt::format("INSERT INTO [tblProjects] ([nID],[tName],[tDescription],[nBaseProjectID],[nTemplateID]) "
                  "VALUES ({},{},{},{},{})",
                  id, QuoteLiteral(name), QuoteLiteral(description), baseProjectId, templateId),
      nullptr, kExecNoRows);
  const std::string data = DbName(ProjectDataDatabaseName(name), product);
  const std::string definitions = DbName(ProjectDefinitionsDatabaseName(name), product);
  if (product == schema::Product::Kelvra) {
    for (auto [type, db] : {std::pair<Long, std::string>{kStoreProjectData, data},
                            std::pair<Long, std::string>{kStoreProjectDefinitions, definitions}}) {
      licenses->Execute(
          fmt::format("INSERT INTO [tblProjectDataStores] ([nProjectID],[nStoreType],[tServerName],"
                      "[tDatabaseName],[nDBType]) VALUES ({},{},{},{},2)",
                      id, type, QuoteLiteral(config_.serverName), QuoteLiteral(db)),
          nullptr, kExecNoRows);
    }
    std::filesystem::create_directories(serverFolder_ / "Import" / fmt::format("#Template#{}", templateId) /
                                        "Originals");
  }
  licenses->Close();
  if (!withDatabases) return;

  auto& server = *Server();
  schema::CreateDatabase(server, data, schema::DatabaseKind::ProjectData, product);
  schema::CreateDatabase(server, definitions, schema::DatabaseKind::ProjectDefinitions, product);
  auto defs = Connect(definitions);
  defs->Execute(
      "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) "
      "VALUES (1,'General','subGeneral','1',1)",
      nullptr, kExecNoRows);
  Long fieldId = 1;
  for (const StartField& f :
       {StartField{"nID", "Record number", 4, 0, ""}, StartField{"tTitle", "Title", 10, 255, ""},
        StartField{"nStatus", "Status", 4, 0, ""}, StartField{"nPriority", "Priority", 4, 0, ""},
        StartField{"nAssignedTo", "Assigned to", 103, 0, "tblUser"},
        StartField{"nSubmitter", "Submitter", 103, 0, "tblUser"},
        StartField{"dtCreated", "Created", 101, 0, ""}, StartField{"dtModified", "Modified", 101, 0, ""},
        StartField{"tDescription", "Description", 104, 0, ""}}) {
    defs->Execute(
        fmt::format("INSERT INTO [tblDtsFields] ([nID],[tName],[tCaption],[tTableName],[tColumnName],"
                    "[tBoundControlName],[tLookupTableName],[nFieldType],[nFieldSize],[nDataStoreType],"
                    "[nDestinationTabID]) VALUES ({},{},{},'tblDts',{},{},{},{},{},32,1)",
                    fieldId++, QuoteLiteral(f.column), QuoteLiteral(f.caption), QuoteLiteral(f.column),
                    QuoteLiteral(f.column), *f.lookup ? QuoteLiteral(f.lookup) : std::string("NULL"), f.type,
                    f.size),
        nullptr, kExecNoRows);
  }
  defs->Close();
}

void InstallationBuilder::WriteRegistryFile(const std::filesystem::path& file, Long eventLogLevel) const {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out)
    Raise(errnum::PathFileAccess, "InstallationBuilder.WriteRegistryFile", "Cannot write " + file.string());
  out << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n"
      << "\"OstrelPath\"=" << RegText(std::filesystem::absolute(serverFolder_).string()) << "\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n"
      << fmt::format("\"EventLogLevel\"=dword:{:08x}\r\n", static_cast<std::uint32_t>(eventLogLevel));
}

}  // namespace tw
