// A complete sample installation for trying the users migration: a Kelvra server on the embedded
// database server (server folder, configuration, licenses, users and web views databases, the
// Users&Contacts project with its tabs, a base project with its template) and, beside its databases,
// the LUM databases, filled with generated users, groups, memberships, attachments and revision history.
//
// The content is made so that a first users migration runs without a failure report:
//  - users 1 to 17 (the built-in users) exist on both sides with the same login names; user 1 is the
//    administrator "admin" with the given password (the only real password of the sample: every other
//    user carries a well-formed hash of a random secret that no password matches);
//  - LUM groups share names with Kelvra groups, with the same ID or another one, in the same or another
//    letter case, one of them holding a single quote; the pairs of old and new group IDs form chains
//    (LUM 7 -> Kelvra 6, LUM 6 -> Kelvra 3, LUM 3 -> Kelvra 4, LUM 4 -> Kelvra 5), so a translation
//    that changes a row twice shows at once;
//  - further LUM groups have new names (IDs below 10000, and one above: 12000);
//  - memberships of the built-in users in LUM are only made where Kelvra does not hold the same
//    membership after the group IDs are translated (a duplicate would be refused by the key);
//  - attachments and revision history on both sides, the LUM ones also for built-in users.
//
// The same seed gives the same content (the administrator's password hash has a random salt).
#pragma once

#include <filesystem>
#include <string>

#include "core/variant.h"

namespace tw::sample {

struct SampleOptions {
  Long lumUsers = 500;            // LUM users beyond the built-in ones (IDs 18 ...)
  Long kelvraUsers = 25;          // Kelvra's own users beyond the built-in ones (IDs 18 ...)
  Long lumGroups = 12;            // generated LUM groups with new names (IDs 20 ...)
  Long maxMemberships = 3;        // groups per LUM user: 1 to this many
  Long historyPerUser = 4;        // revision history entries per user: 0 to twice this many
  Long attachmentPercent = 20;    // share of users with attachments
  std::uint64_t seed = 1;
  std::string adminPassword;      // password of "admin" (user 1); never printed or logged
};

// What was made, for the summary and for tests and benchmarks.
struct SampleSummary {
  std::filesystem::path serverFolder;
  std::filesystem::path registryFile;
  Long kelvraUsers = 0;           // rows of Kelvra tblUser
  Long kelvraGroups = 0;
  Long kelvraMemberships = 0;
  Long kelvraHistory = 0;
  Long lumUsers = 0;              // rows of LUM tblUser
  Long lumGroups = 0;
  Long lumMemberships = 0;
  Long lumAttachments = 0;
  Long lumHistory = 0;
};

// The server folder below the sample folder.
inline constexpr const char* kServerFolderName = "KelvraServer";
inline constexpr const char* kRegistryFileName = "registry.reg";

// Makes the installation in the folder (created when missing; it must not hold an installation yet).
// Raises TwError when something cannot be made.
SampleSummary CreateSampleInstallation(const std::filesystem::path& folder, const SampleOptions& options);

}  // namespace tw::sample
