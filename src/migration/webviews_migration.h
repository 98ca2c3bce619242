// The web-views migration of module basLUMToKelvra ("OstrelWeb" in the menu): the views of the LUM web
// front-end are copied into the Kelvra web database, each with its fields, field attributes, queries,
// sorts, layouts, reports, group access rows and attributes, for every LUM project that has a Kelvra
// project of the same name (the projects migration makes them).
//
//   MigrateWebViews         the menu's entry. Opens the LUM web and licenses databases (the Kelvra
//                           names followed by "_lum"), makes the working tables ("<table>_LUMMigration"
//                           in the migration's working database, made again from the LUM tables on
//                           every run; the LUM databases are only read) and migrates the views
//                           project by project.
//   GetLUMViewsForProject   the IDs of a LUM project's views.
//   GetOldAndNewIDs         pairs the LUM IDs of one kind of definition object with the IDs the objects
//                           received in the Kelvra project (migrated objects have IDs of 10000 and up).
//   UpdateViewSettings      gives a view's working row the Kelvra project, the web-server settings of the
//                           Kelvra view 1, its new ID and the suffix " LUM" to its name.
//
// Each view takes a new ID from the Kelvra next-view-ID table and its references to fields, queries,
// sorts, layouts and reports are translated through the project's ID pairs. Every working row is read
// by its old view ID before anything of its table changes, translated once through hash maps, appended
// to Kelvra through one prepared statement per table, and left in the working table in its end state;
// rows that a view has handled are parked at marker IDs above every LUM view ID until the run ends, so
// no later view's old ID can ever match them. A view whose settings cannot be set, or whose
// tblWebViews row Kelvra refuses, brings none of its rows to Kelvra.
//
// Failures are reported (event type 2, level 1) as ".MigrateWebViews, @Line#<step>",
// ".GetLUMViewsForProject", ".GetOldAndNewIDs", ".UpdateViewSettings" and, for a row Kelvra refuses,
// ".CopyViewRows, Target: <table>, View: <new ID>". The anonymous password of a view (tAnonPwd) travels
// unchanged and never appears in a report.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "components/helpers/operator_notice.h"
#include "components/server/data_store.h"
#include "core/variant.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// The web-view tables, in the order they are copied; each has the column nViewID.
inline constexpr std::array<std::string_view, 9> kWebViewTables = {
    "tblWebViews", "tblView",   "tblFieldAttribute",  "tblQuery",           "tblSort",
    "tblLayout",   "tblReport", "tblViewGroupAccess", "tblWebViewAttribute"};

// The menu's entry: runs the web-views migration against the process's server session (see
// SetMigrationSession in users_migration.h). Without a session the failure is reported as
// ".MigrateWebViews".
void MigrateWebViews(DbTableTool& tool, frmStatus& status);
// The same against the given session.
void MigrateWebViews(DbTableTool& tool, frmStatus& status, ServerSession& session);

// The IDs (as texts) of the LUM project's views in the LUM tblWebViews, in the order the database gives
// them; no list (Empty) when the project has none or after a failure (reported).
Variant GetLUMViewsForProject(const DataStorePtr& lumWeb, Long projectId);

// Appends to the two parallel lists (a Variant that holds no list becomes one) a pair for every object
// of the Kelvra definitions table with an ID of 10000 or more that has a LUM counterpart in the LUM
// counterpart of the definitions database: the first LUM row, in the order read, with the same tName
// (for tblDtsFields the same tName, tTableName and tBoundControlName), compared without regard to case;
// Null and the empty text are the same value. The LUM ID goes to oldIds, the Kelvra ID to newIds.
// True when done, also when the LUM definitions database cannot be opened (then reported, no pairs);
// false after a failure (reported), with the pairs collected so far. The project name is not used.
bool GetOldAndNewIDs(Variant& oldIds, Variant& newIds, const std::string& table,
                     const std::string& projectName, const DataStorePtr& kelvraDefinitions);

// Sets, in tblWebViews_LUMMigration of the working store (the migration's working database, which
// holds the working tables), the row of the old view ID: nProjectID to the Kelvra project ID, the
// web-server settings to those of the Kelvra view 1 (tFileLocation also into tLastFileLocation),
// nViewID to the new ID, and " LUM" appended to tViewName. True when every step ran; false after a
// failure (reported), for example when the Kelvra web database has no view 1.
bool UpdateViewSettings(Long oldViewId, Long newViewId, Long projectId, const DataStorePtr& working,
                        const DataStorePtr& kelvraWeb, DbTableTool& tool);

}  // namespace tw::basLUMToKelvra
