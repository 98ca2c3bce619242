// The parts of the sample generator, called in this order by CreateSampleInstallation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "components/server/installation_builder.h"
#include "sample_installation.h"
#include "sample_support.h"

namespace tw::sample {

// Kelvra projects of the sample (IDs, names and templates).
inline constexpr Long kHelpdeskId = 2;         // base project, template 2
inline constexpr Long kChangeRequestsId = 3;   // base project, template 3
inline constexpr Long kSupportId = 4;          // made from Helpdesk; a LUM project has its name
inline constexpr Long kFirstNewProjectId = 5;  // tblNextProjectID: the first ID the project creator gives
inline constexpr Long kKelvraViews = 4;        // Kelvra web views 1 to 4; tblNextViewId holds 5
// A LUM user numbered from 10000 up, as customers' users are: 10500, or the ID after the generated
// users when they reach it.
inline Long LumCustomerUser(Long lastLumUser) {
  return lastLumUser < 10500 ? 10500 : lastLumUser + 1;
}

// Connections to the installation's databases, each opened once and kept until CloseAll: a database
// whose last connection closes is checkpointed and synced to disk, which costs far more than the
// generator's writes.
class Connections {
 public:
  explicit Connections(InstallationBuilder& builder) : builder_(builder) {}
  ~Connections() { CloseAll(); }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ado::ConnectionPtr operator()(const std::string& database);
  // Closes the database's connection (when open): for databases the rest of the run leaves alone.
  void Close(const std::string& database);
  void CloseAll();

 private:
  InstallationBuilder& builder_;
  std::vector<std::pair<std::string, ado::ConnectionPtr>> open_;
};

// The LUM users and groups that other parts refer to.
struct UserIds {
  Long lastLumUser = 17;
  Long lastKelvraUser = 17;
  std::vector<Long> lumGroups;  // every LUM group ID
};

// Users, groups, memberships, attachments and history of both products (sample_users.cpp).
UserIds WriteUsersAndGroups(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                            SampleSummary& summary);

// Server settings, the Kelvra projects with their definitions and records, and the LUM licenses
// database with its projects, their definitions and data databases (sample_projects.cpp).
void WriteProjects(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                   const UserIds& users, SampleSummary& summary);

// The web views of both products (sample_webviews.cpp).
void WriteWebViews(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                   SampleSummary& summary);

// The template folders' XML recordset and XSD files, the report-tab pages and the web-view update
// files (sample_files.cpp).
void WriteServerFiles(InstallationBuilder& builder, Connections& db, SampleSummary& summary);

}  // namespace tw::sample
