// The Kelvra projects the projects migration made, recorded in the Kelvra licenses database, so that a
// later run can tell them from the projects Kelvra had:
//
//   - a project this migration made is never taken as the base project of another LUM project (its ID
//     may equal a base project ID LUM names that Kelvra lacks);
//   - a creation that a killed run left half-done is undone or completed by the next run: the
//     creation is recorded before it starts, so databases it left behind unregistered are known to be
//     the migration's own and are removed, and a project it registered is recorded as made.
//
// The record is the working table tblProjects_LUMMigration (tName, nLumProjectID, nProjectID, tState
// "creating" or "created", dtChanged), kept like the other working tables.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"
#include "platform/adodb/connection.h"

namespace tw::basLUMToKelvra {

inline constexpr std::string_view kCreatedProjectsTable = "tblProjects_LUMMigration";

class CreatedProjects {
 public:
  // The record as it stands, read without writing anything (the pre-flight check): the projects made,
  // a creation whose project is registered now counted among them, and the creations an interrupted
  // run left (folded name -> LUM project ID). Nothing is recorded when the table is not there.
  struct Recorded {
    std::unordered_set<Long> created;
    std::unordered_map<std::string, Long> creating;
    std::vector<std::pair<std::string, Long>> registeredSince;  // creations finished since: name, Kelvra ID
  };
  static Recorded Read(const ado::ConnectionPtr& kelvraLicenses, const ProjectList& kelvraProjects);

  // Reads the record of the Kelvra licenses database and settles what an interrupted run left: a
  // creation whose project is registered now is recorded as made. Raises TwError when the record
  // cannot be read or written.
  CreatedProjects(DataStorePtr kelvraLicenses, const ProjectList& kelvraProjects);

  // True when the project of that ID was made by this migration (in this run or an earlier one).
  bool WasCreated(Long kelvraProjectId) const { return created_.count(kelvraProjectId) != 0; }

  // Before the project of that name is made: the databases an interrupted creation of the name left
  // (recorded as "creating", not registered) are removed, and the creation is recorded. Raises
  // TwError, changing nothing, when a database of the project's name exists that this migration did
  // not make (it is the administrator's to remove or rename).
  void BeginCreation(const std::string& name, Long lumProjectId);
  // After the creation: the project is recorded as made, or the record of the creation is removed when
  // nothing was made.
  void Created(const std::string& name, Long kelvraProjectId);
  void NotCreated(const std::string& name);

 private:
  void Write(const std::string& sql) const;

  DataStorePtr licenses_;
  std::unordered_set<Long> created_;
  std::unordered_map<std::string, Long> creating_;  // folded name -> LUM project ID
};

}  // namespace tw::basLUMToKelvra
