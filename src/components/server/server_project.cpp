/*
 * Reads the projects of a licenses database and gives each one the data stores through which its
 * databases are reached. ProjectList::Load builds the projects with their stores, and a
 * ServerProject then opens its connections in Open and reads its field list at the first call of
 * Fields. The list is kept in ID order, which Load takes from the query and Add preserves.
 */
#include "components/server/server_project.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw {

// A null list is replaced by an empty one, because the other methods use stores_ without testing
// it.
ServerProject::ServerProject(Info info, DataStoreListPtr stores)
    : info_(std::move(info)), stores_(stores ? std::move(stores) : std::make_shared<DataStoreList>()) {}

// The list is loaded at the first call and then kept. It is stored only after Load has succeeded,
// so a failed load is tried again at the next call. Open and Close drop it, so do not hold the
// returned reference across them.
FieldList& ServerProject::Fields() {
  if (!fields_) {
    auto fields = std::make_shared<FieldList>();
    fields->Load(*stores_->Item(kStoreProjectDefinitions));
    fields_ = std::move(fields);
  }
  return *fields_;
}

// The state becomes 1 only when both databases gave a connection; an error on either leaves it at
// 0.
void ServerProject::Open() {
  openState_ = 0;
  fields_.reset();
  for (Long type : {kStoreProjectDefinitions, kStoreProjectData}) {
    auto store = stores_->Item(type);
    store->GetConnection(1);  // raises naming the database when it cannot be opened
  }
  openState_ = 1;
}

void ServerProject::Close(Long& state) {
  stores_->CloseAll();
  fields_.reset();
  openState_ = 0;
  state = 0;
}

void ProjectList::Load(const ado::ConnectionPtr& licenses, const std::string& filter) {
  if (!licenses) Raise(errnum::ObjectRequired, "ProjectList.Load", "No connection to a licenses database");
  auto& numbers = NumberTools::Instance();
  auto& strings = StringTools::Instance();
  const std::string serverName = licenses->Backend().ServerName();

  std::string sql = "SELECT * FROM [tblProjects]";
  // A blank filter loads all projects.
  if (!Trim(filter).empty()) sql += " WHERE " + filter;
  sql += " ORDER BY [nID]";
  auto rs = licenses->Execute(sql, nullptr, ado::adCmdText);
  std::vector<ServerProjectPtr> projects;
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    ServerProject::Info info;
    auto& f = rs->GetFields();
    info.id = numbers.ToLong(f["nID"].Value());
    info.name = strings.ToString(f["tName"].Value());
    info.description = strings.ToString(f["tDescription"].Value());
    info.baseProjectId = numbers.ToLong(f["nBaseProjectID"].Value());
    info.templateId = numbers.ToLong(f["nTemplateID"].Value());
    // An older or smaller table may lack this column, and a row may leave it empty; in both cases
    // the default of Info stays.
    if (auto* rt = f.Find("tRecordTable")) {
      std::string table = strings.ToString(rt->Value());
      if (!table.empty()) info.recordTable = table;
    }
    projects.push_back(std::make_shared<ServerProject>(std::move(info)));
    rs->MoveNext();
  }
  RecordsetTools::Instance().CloseRecordset(rs);

  // Each project's databases; a project without registry rows has the databases its name gives.
  auto stores = licenses->Execute("SELECT * FROM [tblProjectDataStores]", nullptr, ado::adCmdText);
  while (stores->State() == ado::adStateOpen && !stores->Eof()) {
    auto& f = stores->GetFields();
    Long projectId = numbers.ToLong(f["nProjectID"].Value());
    auto it =
        std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p->ID() == projectId; });
    // Rows of projects that the filter left out find no match and are skipped.
    if (it != projects.end()) {
      // A row without a server name means the server that holds the licenses database.
      std::string server = strings.ToString(f["tServerName"].Value());
      (*it)->DataStores().Add(std::make_shared<DataStore>(
          numbers.ToLong(f["nStoreType"].Value()), server.empty() ? serverName : server,
          strings.ToString(f["tDatabaseName"].Value()), numbers.ToLong(f["nDBType"].Value()),
          strings.ToString(f["tUserName"].Value()), std::string(),
          strings.ToString(f["tStoragePath"].Value())));
    }
    stores->MoveNext();
  }
  RecordsetTools::Instance().CloseRecordset(stores);
  // The two stores are checked separately, so a project with only its data database registered
  // still gets a definitions database derived from its name.
  for (auto& p : projects) {
    if (!p->DataStores().Exists(kStoreProjectData)) {
      p->DataStores().Add(
          std::make_shared<DataStore>(kStoreProjectData, serverName, ProjectDataDatabaseName(p->Name())));
    }
    if (!p->DataStores().Exists(kStoreProjectDefinitions)) {
      p->DataStores().Add(std::make_shared<DataStore>(kStoreProjectDefinitions, serverName,
                                                      ProjectDefinitionsDatabaseName(p->Name())));
    }
  }
  // A project already in the list keeps its object, so that a project held open (CurrentProject)
  // stays the one the list gives.
  for (auto& p : projects) {
    // Both the ID and the name must match, so a renamed project gets a new object. A kept object
    // also keeps its earlier info and stores; those just read are dropped with the new object.
    for (const auto& old : projects_) {
      if (old->ID() == p->ID() && EqualsNoCase(old->Name(), p->Name())) p = old;
    }
  }
  // The old list is replaced only at the end, so an error while reading leaves it as it was.
  projects_ = std::move(projects);
}

List ProjectList::Keys() const {
  List keys;
  keys.reserve(projects_.size());
  for (const auto& p : projects_) keys.emplace_back(p->ID());
  return keys;
}

// Raises for an unknown ID; ask HasProject first where that is a normal case.
ServerProjectPtr ProjectList::Item(Long id) const {
  for (const auto& p : projects_) {
    if (p->ID() == id) return p;
  }
  Raise(errnum::SubscriptOutOfRange, "ProjectList.Item", fmt::format("There is no project {}", id));
}

bool ProjectList::HasProject(Long id) const {
  return std::any_of(projects_.begin(), projects_.end(), [&](const auto& p) { return p->ID() == id; });
}

void ProjectList::Remove(Long id) {
  std::erase_if(projects_, [&](const auto& p) { return p->ID() == id; });
}

// Ignores case and gives the first match, or -1 when there is none. The two unnamed parameters
// have no effect.
Long ProjectList::FindByName(std::string_view name, Long, const ado::ConnectionPtr&) const {
  for (const auto& p : projects_) {
    if (EqualsNoCase(p->Name(), name)) return p->ID();
  }
  return -1;
}

// Replaces a project with the same ID and inserts before the first larger one: adding 5 to 3 and 7
// gives 3, 5, 7. Without a larger ID it goes to the end, and a null project is ignored.
void ProjectList::Add(ServerProjectPtr project) {
  if (!project) return;
  Remove(project->ID());
  auto pos = std::find_if(projects_.begin(), projects_.end(),
                          [&](const auto& p) { return p->ID() > project->ID(); });
  projects_.insert(pos, std::move(project));
}

}  // namespace tw
