// A whole sample installation: a Kelvra server on the embedded database server and, beside its
// databases, a LUM installation to migrate into it: users and groups, licenses with projects and
// access rights, each LUM project's definitions and records, and the web views. The Kelvra side has
// the base projects the LUM projects refer to, their definitions, the template folders with the XML
// recordset files and XSD table definitions, the report-tab page and the web-view update files.
// docs/sample-installation.md describes every part and where its hard cases are.
//
// The content is generated from the seed: the same seed and sizes give the same content (only the
// administrator's password hash has a random salt). The users part is made so that a first users
// migration runs without a failure report:
//  - users 1 to 17 (the built-in users) exist on both sides with the same login names; user 1 is the
//    administrator "admin" with the given password (the only real password of the sample: every other
//    user carries a well-formed hash of a random secret that no password matches);
//  - LUM groups share names with Kelvra groups, with the same ID or another one, in the same or another
//    letter case, one of them holding a single quote; the pairs of old and new group IDs form chains
//    (LUM 7 -> Kelvra 6, LUM 6 -> Kelvra 3, LUM 3 -> Kelvra 4, LUM 4 -> Kelvra 5), so a translation
//    that changes a row twice shows at once;
//  - memberships of the built-in users in LUM are only made where Kelvra does not hold the same
//    membership after the group IDs are translated (a duplicate would be refused by the key).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/variant.h"

namespace tw::sample {

struct SampleOptions {
  Long lumUsers = 500;           // LUM users beyond the built-in ones (IDs 18 ...)
  Long kelvraUsers = 25;         // Kelvra's own users beyond the built-in ones (IDs 18 ...)
  Long lumGroups = 12;           // generated LUM groups with new names (IDs 20 ...)
  Long maxMemberships = 3;       // groups per LUM user: 1 to this many
  Long historyPerUser = 4;       // revision history entries per user: 0 to twice this many
  Long attachmentPercent = 20;   // share of users with attachments
  Long projects = 2;             // generated LUM projects beyond the fixed ones
  Long recordsPerProject = 200;  // records (tblDts rows) of each migratable LUM project
  Long fieldsPerProject = 12;    // generated custom fields of each migratable LUM project
  Long objectsPerProject = 4;    // generated objects of each kind (queries, sorts, ...) per LUM project
  Long scale = 1;                // multiplies every count above except the rates and percentages
  std::uint64_t seed = 1;
  std::string adminPassword;  // password of "admin" (user 1); never printed or logged
};

// A LUM project of the sample and what becomes of it.
struct SampleProject {
  Long lumId = 0;
  std::string name;
  Long baseProjectId = 0;     // the Kelvra project it is based on
  bool definitions = false;   // "<name>01_Def_lum" made
  bool data = false;          // "<name>01_Dat_lum" made (the project is migratable)
  Long kelvraId = 0;          // the Kelvra project it goes to: an existing one or the ID the
                              // project creator will give it; 0 when none
  Long records = 0;           // rows of its tblDts
  Long customFields = 0;      // generated custom fields
  std::vector<Long> viewIds;  // its LUM web views
};

// What was made, for the summary and for tests and benchmarks.
struct SampleSummary {
  std::filesystem::path serverFolder;
  std::filesystem::path registryFile;
  Long kelvraUsers = 0;  // rows of Kelvra tblUser
  Long kelvraGroups = 0;
  Long kelvraMemberships = 0;
  Long kelvraHistory = 0;
  Long lumUsers = 0;  // rows of LUM tblUser
  Long lumGroups = 0;
  Long lumMemberships = 0;
  Long lumAttachments = 0;
  Long lumHistory = 0;
  std::vector<SampleProject> lumProjects;  // in LUM ID order
  Long kelvraProjects = 0;                 // rows of Kelvra tblProjects
  Long lumWebViews = 0;                    // rows of LUM tblWebViews
  Long templateFiles = 0;                  // XML and XSD files written into the template folders
  // Every secret the sample holds besides the password hashes (the anonymous web passwords, mailbox,
  // import and directory passwords, the SMTP password setting): none of them may ever appear in a log.
  std::vector<std::string> secrets;
};

// The server folder below the sample folder.
inline constexpr const char* kServerFolderName = "KelvraServer";
inline constexpr const char* kRegistryFileName = "registry.reg";
// Every secret of the sample contains this text, and every password hash begins with
// kHashPrefix: a log holding either has leaked one.
inline constexpr const char* kSecretMark = "S3cr3t";
inline constexpr const char* kHashPrefix = "$argon2id$";

// The options with every count multiplied by scale (and scale set to 1). Raises TwError when a count
// is out of its range.
SampleOptions Scaled(const SampleOptions& options);

// Makes the installation in the folder (created when missing; it must not hold an installation yet).
// Raises TwError when something cannot be made.
SampleSummary CreateSampleInstallation(const std::filesystem::path& folder, const SampleOptions& options);

}  // namespace tw::sample
