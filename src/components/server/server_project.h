// ServerProject: one project of a Kelvra server, and ProjectList: the projects recorded in the
// project registry (tblProjects, tblProjectDataStores) of a licenses database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/server/data_store.h"
#include "components/server/field_list.h"
#include "core/variant.h"

namespace tw {

class ServerProject : public Object {
 public:
  struct Info {
    Long id = 0;
    std::string name;
    std::string description;
    Long baseProjectId = 0;
    Long templateId = 0;
    std::string recordTable = "tblDts";  // the project's main record table (tblUser for Users&Contacts)
  };
  explicit ServerProject(Info info, DataStoreListPtr stores = nullptr);

  Long ID() const { return info_.id; }
  const std::string& Name() const { return info_.name; }
  Long BaseProjectID() const { return info_.baseProjectId; }
  Long TemplateID() const { return info_.templateId; }
  const std::string& Description() const { return info_.description; }
  const std::string& RecordTable() const { return info_.recordTable; }
  // 1 when the project is open and usable, else 0.
  Long OpenState() const { return openState_; }

  // The project's stores (types 32 and 64); both members give the same list.
  DataStoreList& DataStores() { return *stores_; }
  DataStoreList& ProjectDataStores() { return *stores_; }
  DataStoreListPtr DataStoresPtr() const { return stores_; }

  // The field definitions, read from the definitions database on first use after opening.
  // Raises TwError when they cannot be read.
  FieldList& Fields();
  // Makes the next Fields() read the definitions again (after a field was added).
  void InvalidateFields() { fields_.reset(); }

  // Opens both databases; OpenState becomes 1. Raises TwError naming the database that is missing.
  void Open();
  // Closes the project's connections; OpenState becomes 0. The state variable is set to 0.
  void Close(Long& state);
  void Close() {
    Long state = 0;
    Close(state);
  }

 private:
  Info info_;
  DataStoreListPtr stores_;
  FieldListPtr fields_;
  Long openState_ = 0;
};
using ServerProjectPtr = std::shared_ptr<ServerProject>;

class ProjectList : public Object {
 public:
  // Reads the project registry of the licenses database behind the connection (replacing what the
  // list held). The filter is a condition on tblProjects without WHERE; empty = all projects.
  // Raises TwError when the registry cannot be read.
  void Load(const ado::ConnectionPtr& licenses, const std::string& filter = {});
  // The project IDs, in list order (ascending ID).
  List Keys() const;
  // The project of that ID; raises TwError 9 when absent.
  ServerProjectPtr Item(Long id) const;
  bool HasProject(Long id) const;
  // Takes the project out of the list only (the registry is not changed).
  void Remove(Long id);
  // The ID of the project of that name (compared without regard to case); negative when absent.
  // The Long and the connection are not used.
  Long FindByName(std::string_view name, Long reserved = 0, const ado::ConnectionPtr& unused = nullptr) const;
  Long Count() const { return static_cast<Long>(projects_.size()); }
  // Adds (or replaces) a project.
  void Add(ServerProjectPtr project);

 private:
  std::vector<ServerProjectPtr> projects_;
};
using ProjectListPtr = std::shared_ptr<ProjectList>;

}  // namespace tw
