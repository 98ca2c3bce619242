// Fixed names and codes of a Kelvra installation: data store type codes, database kinds, the
// server-wide database names and how project and LUM database names are formed.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"
#include "core/variant.h"

namespace tw {

// Key of DataStoreList::Item.
enum DataStoreTypeCode : Long {
  kStoreLicenses = 8,
  kStoreUsers = 16,
  kStoreProjectData = 32,
  kStoreProjectDefinitions = 64,
  kStoreWebViews = 256,
  kStoreLum = 0x4000,  // passed to DataStore::Open for a LUM database
};

// DataStore::DBType.
enum DbTypeCode : Long { kDbJet = 1, kDbSqlServer = 2, kDbOracle = 4 };

inline constexpr std::string_view kLicensesDatabase = "Licenses_mdb";
inline constexpr std::string_view kUsersDatabase = "Users_mdb";
inline constexpr std::string_view kWebViewsDatabase = "OstrelWeb_mdb";
inline constexpr std::string_view kUsersProjectName = "Users&Contacts";
inline constexpr std::string_view kLumSuffix = "_lum";

// Suffix of the working table a migration copies a LUM table into ("tblUser" -> "tblUser_LUMMigration");
// working tables are kept after the run.
inline constexpr std::string_view kLumCopySuffix = "_LUMMigration";
inline std::string LumCopyTableName(std::string_view table) {
  return std::string(table) + std::string(kLumCopySuffix);
}
// Suffix of a Kelvra table set aside because its LUM counterpart replaces it ("tblTabs_KelvraOrig").
inline constexpr std::string_view kKelvraOrigSuffix = "_KelvraOrig";

// A working table of a migration or a Kelvra table one set aside (by their suffixes): not Kelvra's own.
inline bool IsMigrationTable(std::string_view table) {
  return EndsWithNoCase(table, kLumCopySuffix) || EndsWithNoCase(table, kKelvraOrigSuffix);
}

// Migrated identifiers below this value are raised by it (LUM object 5 becomes Kelvra object 10005).
inline constexpr Long kLumIdShift = 10000;
// Users 1 to this ID are the built-in users both products share; they keep their IDs.
inline constexpr Long kLastBuiltInUserId = 17;

// A project's data database ("Support" -> "Support01_Dat") and definitions database ("Support01_Def").
inline std::string ProjectDataDatabaseName(std::string_view project) {
  return std::string(project) + "01_Dat";
}
inline std::string ProjectDefinitionsDatabaseName(std::string_view project) {
  return std::string(project) + "01_Def";
}
// The LUM counterpart of a Kelvra database ("Users_mdb" -> "Users_mdb_lum").
inline std::string LumDatabaseName(std::string_view kelvraName) {
  return std::string(kelvraName) + std::string(kLumSuffix);
}

// True when the text may name a project: not empty, at most 100 characters, no control characters and
// none of / \ : * ? " < > | (project names become database and folder names).
bool IsAcceptableProjectName(std::string_view name);

}  // namespace tw
