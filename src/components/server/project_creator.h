// ProjectCreator: creates a project on the Kelvra server from a base project: a new ID, registry rows
// in the licenses database (tblProjects, tblProjectDataStores, tblNextProjectID), the two databases
// "<name>01_Def" and "<name>01_Dat" made from the base project's (definition tables copied with their
// rows, record tables created empty), and the base project's template ID.
#pragma once

#include <string>

#include "components/server/server_project.h"
#include "components/server/server_session.h"

namespace tw {

class ProjectCreator {
 public:
  // Returns the new project (added to the session's project list, not opened), or nullptr when nothing
  // was created: the name is not acceptable or taken, there is no base project, or a database of the
  // new names exists already. A failure is reported (".CreateProject") and whatever was made for the
  // project is removed again. The third argument and the three Longs are not used.
  ServerProjectPtr CreateProject(const std::string& name, const std::string& description,
                                 const std::string& reserved, const ServerProjectPtr& baseProject,
                                 ServerSession& session, Long reserved1 = 0, Long reserved2 = 0,
                                 Long reserved3 = 0);
};

}  // namespace tw
