#include "migration/webviews_migration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_project.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "core/text.h"
#include "migration/lum_counterparts.h"
#include "migration/migration_steps.h"
#include "migration/project_list.h"
#include "migration/shared_tables.h"
#include "migration/statement_group.h"
#include "migration/statements.h"
#include "migration/tables_fields_import.h"
#include "migration/users_migration.h"
#include "platform/adodb/recordset.h"
#include "support/array_manager.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {

constexpr const char* kWorkingWebViews = "tblWebViews_LUMMigration";
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;
constexpr std::int64_t kLongMax = std::numeric_limits<Long>::max();
// Views handled in one pass over each table: bounds the rows held at a time and the IN lists.
constexpr std::size_t kViewsPerPass = 500;
// Rows appended to one table between two commits.
constexpr std::size_t kRowsPerCommit = 5000;
// IDs of views not migrated that a project's summary line names before it only counts the rest.
constexpr std::size_t kViewsNamed = 20;

// The kinds of ID pairs, in the order they are built, with their definitions tables.
enum PairKind : int { kFieldPairs, kQueryPairs, kSortPairs, kLayoutPairs, kReportPairs, kPairKinds };
constexpr std::array<const char*, kPairKinds> kPairTables = {"tblDtsFields", "tblSystemCustomQueries",
                                                             "tblSystemCustomSorts", "tblSystemCustomLayouts",
                                                             "tblSystemCustomReports"};

// The groups of the access rows are translated by name (LumCounterparts), not by the definitions.
constexpr int kGroupPairs = kPairKinds;

// A web-view table: the column of object IDs its rows hold (none for some), the pairs that translate
// them, and the step a failure while copying it reports.
struct ViewTable {
  const char* name;
  const char* idColumn;
  int pairs;
  Long step;
};
constexpr std::array<ViewTable, 9> kTables = {{
    {"tblWebViews", nullptr, -1, 190},
    {"tblView", "nFieldID", kFieldPairs, 210},
    {"tblFieldAttribute", "nFieldID", kFieldPairs, 230},
    {"tblQuery", "nQueryID", kQueryPairs, 250},
    {"tblSort", "nSortID", kSortPairs, 270},
    {"tblLayout", "nLayoutID", kLayoutPairs, 290},
    {"tblReport", "nReportID", kReportPairs, 310},
    {"tblViewGroupAccess", "nGroupID", kGroupPairs, 330},
    {"tblWebViewAttribute", nullptr, -1, 350},
}};

// The web-server settings a migrated view takes from the Kelvra view 1: template column, working column.
constexpr std::array<std::pair<const char*, const char*>, 8> kSettings = {{
    {"tFileLocation", "tFileLocation"},
    {"tAlias", "tAlias"},
    {"tFileLocation", "tLastFileLocation"},
    {"tWebServer", "tWebServer"},
    {"tVdPath", "tVdPath"},
    {"tURL", "tURL"},
    {"tAnonUser", "tAnonUser"},
    {"tAnonPwd", "tAnonPwd"},
}};

const StringTools& Strings() {
  return StringTools::Instance();
}
const NumberTools& Numbers() {
  return NumberTools::Instance();
}

std::string Name(std::string_view name) {
  return Strings().QuoteName(std::string(name));
}

void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
}

// A failure without an error object (counted with the run's failures).
void ReportStop(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
}

// A run that cannot begin: said, and recorded in the run report.
void CouldNotStart(const std::string& text) {
  ReportStop(text);
  run::Current().CouldNotStart(text);
}

void CloseQuietly(const DataStorePtr& store) noexcept {
  if (!store) return;
  try {
    store->Close(4);
  } catch (...) {
  }
}

// Old ID -> new ID from two parallel lists; of two pairs with the same old ID the first counts (a row
// is translated once, by the pair whose old ID it held).
using IdMap = std::unordered_map<Long, Long>;
IdMap MapOf(const Variant& oldIds, const Variant& newIds) {
  IdMap map;
  if (!oldIds.IsList() || !newIds.IsList()) return map;
  const List& olds = oldIds.AsList();
  const List& news = newIds.AsList();
  const std::size_t n = std::min(olds.size(), news.size());
  map.reserve(n);
  for (std::size_t i = 0; i < n; ++i) map.emplace(Numbers().ToLong(olds[i]), Numbers().ToLong(news[i]));
  return map;
}

// The key under which an object row is paired: its name (for fields also the table and the bound
// control), each folded to one letter case, Null taken as the empty text, each part length-prefixed so
// no two different rows share a key.
std::string MatchKey(const std::vector<ado::Field*>& columns) {
  std::string key;
  for (ado::Field* column : columns) {
    const std::string folded = FoldCase(Strings().ToString(column->Value()));
    key += std::to_string(folded.size());
    key += ':';
    key += folded;
  }
  return key;
}

std::vector<ado::Field*> MatchColumns(ado::Fields& fields, bool isFieldsTable) {
  std::vector<ado::Field*> columns{&fields.Item("tName")};
  if (isFieldsTable) {
    columns.push_back(&fields.Item("tTableName"));
    columns.push_back(&fields.Item("tBoundControlName"));
  }
  return columns;
}

// What each LUM object of a table became in the project's definitions, as the definitions import
// recorded it (created and found present); nullopt when there is no record.
std::optional<IdMap> RecordedPairs(const DataStorePtr& definitions, const std::string& table) {
  const ado::ConnectionPtr c = definitions->GetConnection(1);
  if (!DbTableTool().TableExists(c, std::string(kIdPairsTable))) return std::nullopt;
  IdMap map;
  ado::RecordsetPtr rs = c->Execute("SELECT [nOldID],[nNewID] FROM " + Name(kIdPairsTable) +
                                    " WHERE [tTable]=" + QuoteLiteral(table));
  for (; !rs->Eof(); rs->MoveNext()) {
    map.emplace(Numbers().ToLong(rs->GetFields().Item(0L).Value()),
                Numbers().ToLong(rs->GetFields().Item(1L).Value()));
  }
  RecordsetTools::Instance().CloseRecordset(rs);
  return map;
}

std::string IdList(const std::vector<Long>& ids) {
  std::string list;
  for (Long id : ids) {
    if (!list.empty()) list += ',';
    list += std::to_string(id);
  }
  return list;
}

int ColumnIndex(const std::vector<std::string>& names, std::string_view column) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (EqualsNoCase(names[i], column)) return static_cast<int>(i);
  }
  return -1;
}

// Every row of a recordset's current position onwards, one value per column; the column names go to
// names.
std::vector<std::vector<Variant>> ReadRows(const ado::RecordsetPtr& rs, std::vector<std::string>& names) {
  ado::Fields& fields = rs->GetFields();
  names.clear();
  for (ado::Field& field : fields) names.push_back(field.Name());
  std::vector<std::vector<Variant>> rows;
  rows.reserve(static_cast<std::size_t>(std::max<Long>(rs->RecordCount(), 0)));
  for (; !rs->Eof(); rs->MoveNext()) {
    std::vector<Variant> row;
    row.reserve(names.size());
    for (ado::Field& field : fields) row.push_back(field.Value());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Appends rows to a Kelvra table through one prepared INSERT over the columns the table shares with the
// rows (by name, without regard to case), committing every kRowsPerCommit rows; the table is opened
// without rows only to learn its columns. A row the table refuses is reported and the others go on.
// The table's counts go to the current run report.
class RowAppender {
 public:
  RowAppender(ado::ConnectionPtr target, const std::string& database, std::string table,
              const std::vector<std::string>& sourceColumns, std::size_t rowsToDo)
      : target_(std::move(target)),
        table_(std::move(table)),
        copy_(database, table_, static_cast<std::int64_t>(rowsToDo)),
        owns_(!target_->Backend().InTransaction()) {
    ado::RecordsetPtr columns = target_->Execute("SELECT * FROM " + Name(table_) + " WHERE 1=0");
    for (ado::Field& field : columns->GetFields()) {
      const ado::ColumnInfo& info = field.Info();
      if (info.autoIncrement || info.hidden || (info.attributes & ado::adFldRowVersion) != 0) continue;
      const int source = ColumnIndex(sourceColumns, field.Name());
      if (source < 0) continue;
      names_.push_back(info.baseColumn.empty() ? field.Name() : info.baseColumn);
      sources_.push_back(static_cast<std::size_t>(source));
      const Long type = field.Type();
      const bool lengthChecked =
          type == ado::adChar || type == ado::adWChar || type == ado::adVarChar || type == ado::adVarWChar;
      maxLengths_.push_back(lengthChecked ? field.DefinedSize() : 0);
    }
    RecordsetTools::Instance().CloseRecordset(columns);
    values_.resize(names_.size());
  }
  ~RowAppender() {
    // Left in a transaction of its own only when a failure ends the pass: what was not committed is
    // dropped (a transaction of the caller is the caller's to end).
    try {
      if (owns_ && target_->Backend().InTransaction()) target_->RollbackTrans();
    } catch (...) {
    }
  }
  RowAppender(const RowAppender&) = delete;
  RowAppender& operator=(const RowAppender&) = delete;

  // True when the row was written; a refused row is reported with the view it belongs to.
  bool Append(const std::vector<Variant>& row, Long viewId) {
    copy_.RowRead();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      values_[i] = row[sources_[i]];
      // As in every row copy, a text too long for its column is left out (and said), not the row.
      if (maxLengths_[i] > 0 && values_[i].IsString() && Len(values_[i].Str()) > maxLengths_[i]) {
        values_[i] = Variant::Null();
        copy_.ValueDropped("nViewID=" + std::to_string(viewId), names_[i]);
        ErrorReporter::Instance().ReportLazy(
            [&] {
              return fmt::format(
                  ".CopyViewRows, Target: {}, View: {}, Field: {}  Source field value too long for "
                  "target field.",
                  table_, viewId, names_[i]);
            },
            nullptr, kEventWarning, 32);
      }
    }
    ado::BackendConnection& backend = target_->Backend();
    if (owns_ && !backend.InTransaction()) target_->BeginTrans();
    try {
      backend.InsertRow(table_, names_, values_);
    } catch (...) {
      const ErrorInfo error =
          ReportCaught(fmt::format(".CopyViewRows, Target: {}, View: {}", table_, viewId));
      copy_.Refused("nViewID=" + std::to_string(viewId), error.description);
      // Some failures make the database undo the whole open transaction: the rows counted as written
      // since the last commit are gone, so the pass cannot go on as if they were there.
      if ((backend.TransactionAborted() || !backend.InTransaction()) && pending_ > 0) {
        Raise(errnum::DbGeneric, "basLUMToKelvra",
              fmt::format(
                  "The database undid the {} rows written to {} since the last commit after the failure "
                  "above",
                  pending_, table_));
      }
      return false;
    }
    copy_.Copied();
    if (++pending_ >= kRowsPerCommit) Commit();
    return true;
  }

  // The last rows committed and the table's entry of the run report ended.
  void Finish() {
    Commit();
    copy_.End();
  }

 private:
  void Commit() {
    if (owns_ && target_->Backend().InTransaction()) target_->CommitTrans();
    if (owns_) pending_ = 0;
  }

  ado::ConnectionPtr target_;
  std::string table_;
  run::TableCopy copy_;
  std::vector<std::string> names_;
  std::vector<std::size_t> sources_;
  std::vector<Long> maxLengths_;  // characters a text column takes; 0 for other columns
  std::vector<Variant> values_;
  bool owns_;  // commits its rows itself (the caller has no transaction open)
  std::size_t pending_ = 0;
};

// The views earlier runs migrated: the working table of the Kelvra web database (nLumViewID, nViewID,
// nLumProjectID), written with each group of views in the transaction of its rows, so that a repeated
// run passes over the views it finds there.
constexpr const char* kMigratedViews = "tblViewIDPairs_LUMMigration";

// One view on its way: its LUM ID, its new Kelvra ID, and the marker ID its working rows hold until
// the run ends.
struct ViewMove {
  Long oldId = 0;
  Long newId = 0;
  Long marker = 0;
};

// One run of the migration over working tables made from the LUM web store's tables in the
// migration's working database (the LUM store is only read).
class WebViewsRun {
 public:
  WebViewsRun(ServerSession& session, DbTableTool& tool, frmStatus& status, DataStorePtr lumWeb,
              DataStorePtr kelvraWeb)
      : session_(session),
        tool_(tool),
        status_(status),
        lumWeb_(std::move(lumWeb)),
        kelvraWeb_(std::move(kelvraWeb)),
        work_(OpenWorkStore(kelvraWeb_)) {}

  // Step 90: each web-view table copied to its working table, made again from the LUM table on every
  // run (so a second run, or one after a run that stopped half-way, starts from the LUM rows), with an
  // index on nViewID. Then the first new view ID and the marker offset are fixed.
  void Prepare() {
    const ado::ConnectionPtr lum = work_->GetConnection(1);
    std::int64_t highestOld = 0;
    for (const ViewTable& table : kTables) {
      const std::string working = LumCopyTableName(table.name);
      tool_.DropTable(lum, working, true);
      if (!CopyTableInto(table.name, lumWeb_, working, work_)) {
        Raise(errnum::DbGeneric, "basLUMToKelvra",
              fmt::format("The working table {} could not be made from {}", working, table.name));
      }
      tool_.CreateIndex(lum, working, Variant(std::string("nViewID")), "IX_" + working + "_nViewID",
                        kIndexOther, true);
      highestOld = std::max<std::int64_t>(
          highestOld, Numbers().ToLong(RecordsetTools::Instance().GetMaxValue(lum, working, "nViewID")));
    }

    // The first view takes the largest ID of tblNextViewId. A counter behind the views Kelvra holds
    // would put the migrated rows into existing views, so the numbering then starts above them.
    const ado::ConnectionPtr kelvra = kelvraWeb_->GetConnection(1);
    const Long counter =
        Numbers().ToLong(RecordsetTools::Instance().GetMaxValue(kelvra, "tblNextViewId", "nViewID"));
    const Long highestKelvra =
        Numbers().ToLong(RecordsetTools::Instance().GetMaxValue(kelvra, "tblWebViews", "nViewID"));
    nextId_ = counter;
    if (highestKelvra >= counter) {
      nextId_ = std::int64_t{highestKelvra} + 1;
      const std::string text = fmt::format(
          "Migrating Web Views: tblNextViewId holds {}, not above the highest Kelvra view ID {}; "
          "the migrated views are numbered from {}",
          counter, highestKelvra, nextId_);
      ReportInfo(text, 1);
      run::Current().Note(text);
    }
    // Markers lie above every LUM view ID of the working tables: a handled row is then never matched
    // by a later view's old ID. When the new IDs lie above them already, they are their own markers.
    highestOld_ = highestOld;
    markerShift_ = std::max<std::int64_t>(0, highestOld + 1 - nextId_);

    // The groups the access rows name, and the views earlier runs migrated.
    counterparts_.emplace(LumCounterparts::Read(session_));
    groupPairs_ = counterparts_->Groups();
    if (!tool_.TableExists(kelvra, kMigratedViews)) {
      kelvra->Execute(
          fmt::format("CREATE TABLE {} ([nLumViewID] INT NOT NULL PRIMARY KEY, [nViewID] INT NOT NULL, "
                      "[nLumProjectID] INT)",
                      Name(kMigratedViews)),
          nullptr, kExecNoRows);
    }
    ado::RecordsetPtr done = kelvra->Execute("SELECT [nLumViewID],[nViewID] FROM " + Name(kMigratedViews));
    for (; !done->Eof(); done->MoveNext()) {
      migratedBefore_.emplace(Numbers().ToLong(done->GetFields().Item(0L).Value()),
                              Numbers().ToLong(done->GetFields().Item(1L).Value()));
    }
    RecordsetTools::Instance().CloseRecordset(done);
  }

  void MigrateProject(const ServerProject& lumProject, Long& line, Long& state) {
    line = 110;
    const std::string name = lumProject.Name();
    const Long kelvraId = session_.Projects().FindByName(name, 0, nullptr);
    if (kelvraId < 0) {
      PassOverViewsOf(lumProject.ID(), name,
                      "there is no Kelvra project " + name + " (the projects migration did not create it)");
      ErrorReporter::Instance().ReportLazy(
          [&] {
            return fmt::format(
                "Migrating Web Views: the LUM project {} has no Kelvra project of that name; its "
                "web views are not migrated",
                name);
          },
          nullptr, kEventInformation, 32);
      return;
    }
    session_.OpenProject(Variant(name), state);
    const ServerProjectPtr current = session_.CurrentProject();
    if (!current)
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "The Kelvra project " + name + " could not be opened");
    openProject_ = current;

    // The views name the project's fields, queries, sorts, layouts and reports by the IDs its definitions
    // got: they follow the definitions, never come before them.
    const Variant views = GetLUMViewsForProject(lumWeb_, lumProject.ID());
    const DataStorePtr definitions = current->DataStores().Item(kStoreProjectDefinitions);
    if (views.IsList() && !views.AsList().empty() &&
        !StepDone(definitions->GetConnection(1), kStepDefinitions)) {
      const std::string text = fmt::format(
          "Migrating Web Views: the definitions of the project {} are not migrated yet (run the projects "
          "migration "
          "first); its {} web views are not migrated",
          name, views.AsList().size());
      ReportStop(text);
      run::Current().StepNotDone(text, "the web views of project " + name);
    } else if (views.IsList() && !views.AsList().empty()) {
      MigrateViews(name, kelvraId, lumProject.ID(), current, views.AsList(), line);
    }

    line = 110;
    session_.Projects().Item(current->ID())->Close(state);
    openProject_.reset();
  }

  // The end of the run: the working rows leave their markers for their new IDs (step 390), and the
  // run's summary line.
  void Finish(Long& line) {
    line = 390;
    RestoreMarkedRows();
    // The views of the LUM projects that are not migratable are said too.
    for (const run::ProjectNote& project : run::Current().ProjectsNotCreated()) {
      PassOverViewsOf(project.lumId, project.name, project.why);
    }
    std::string text =
        fmt::format("Migrating Web Views: {} {} of {} {} migrated", migrated_,
                    migrated_ == 1 ? "view" : "views", projects_, projects_ == 1 ? "project" : "projects");
    if (notMigrated_ > 0) text += fmt::format(", {} not migrated", notMigrated_);
    ReportInfo(text, 1);
  }

  // After a failure that ends the run: the working rows are still put in their end state and the open
  // project is closed; a failure here is reported and goes no further.
  void Abandon() noexcept {
    try {
      RestoreMarkedRows();
    } catch (...) {
      ReportCaught(".MigrateWebViews, @Line#390");
    }
    try {
      if (openProject_) openProject_->Close();
    } catch (...) {
    }
  }

 private:
  // The LUM views of a project that are not migrated, in the run's report.
  void PassOverViewsOf(Long lumProjectId, const std::string& name, const std::string& why) {
    std::vector<long> ids;
    const Variant views = GetLUMViewsForProject(lumWeb_, lumProjectId);
    if (views.IsList()) {
      for (const Variant& view : views.AsList()) ids.push_back(Numbers().ToLong(view));
    }
    if (!ids.empty()) run::Current().ViewsPassedOver(lumProjectId, name, std::move(ids), why);
  }

  // A project whose views an earlier run migrated all: that run took the ID after them as its spare
  // (step 370) and may have been stopped before the counter had it.
  void TakeSpareOfEarlierRun(Long highestBefore) {
    const std::int64_t spare = std::int64_t{highestBefore} + 1;
    if (spare > kLongMax) return;
    nextId_ = std::max(nextId_, spare + 1);
    const ado::ConnectionPtr kelvra = kelvraWeb_->GetConnection(1);
    const Long counter =
        Numbers().ToLong(RecordsetTools::Instance().GetMaxValue(kelvra, "tblNextViewId", "nViewID"));
    if (counter < spare) {
      tool_.UpdateFieldValue(kelvra, "tblNextViewId", "nViewID", "", Variant(),
                             Variant(static_cast<Long>(spare)), 4);
    }
  }

  Long TakeViewId() {
    if (nextId_ > kLongMax)
      Raise(errnum::Overflow, "basLUMToKelvra", "No further view ID is left in the Long range");
    return static_cast<Long>(nextId_++);
  }

  Long MarkerOf(Long newId) {
    const std::int64_t marker = std::int64_t{newId} + markerShift_;
    if (marker > kLongMax) {
      Raise(errnum::Overflow, "basLUMToKelvra",
            fmt::format("No marker ID above the LUM view IDs is left for the new view {}", newId));
    }
    markersUsed_ = true;
    return static_cast<Long>(marker);
  }

  void MigrateViews(const std::string& name, Long kelvraId, Long lumProjectId,
                    const ServerProjectPtr& project, const List& views, Long& line) {
    // The ID pairs of this project only: what each LUM object became in its definitions (created or
    // found present), as the definitions import recorded it; by name as of old without that record.
    std::array<IdMap, kPairKinds + 1> pairs;
    const DataStorePtr definitions = project->DataStores().Item(kStoreProjectDefinitions);
    for (int kind = 0; kind < kPairKinds; ++kind) {
      const char* table = kPairTables[static_cast<std::size_t>(kind)];
      if (std::optional<IdMap> recorded = RecordedPairs(definitions, table)) {
        pairs[static_cast<std::size_t>(kind)] = std::move(*recorded);
        continue;
      }
      Variant oldIds;
      Variant newIds;
      GetOldAndNewIDs(oldIds, newIds, table, name, definitions);
      pairs[static_cast<std::size_t>(kind)] = MapOf(oldIds, newIds);
    }
    pairs[kGroupPairs] = groupPairs_;

    std::vector<Long> order;  // each view once, in list order; those migrated before passed over
    std::unordered_set<Long> seen;
    std::size_t before = 0;
    Long highestBefore = 0;  // the highest ID an earlier run gave a view of this project
    for (const Variant& view : views) {
      const Long oldId = Numbers().ToLong(view);
      if (!seen.insert(oldId).second) continue;
      if (const auto found = migratedBefore_.find(oldId); found != migratedBefore_.end()) {
        ++before;
        highestBefore = std::max(highestBefore, found->second);
        continue;
      }
      order.push_back(oldId);
    }
    if (before > 0) {
      ReportInfo(fmt::format("Migrating Web Views... ({}): {} {} migrated by an earlier run, not again", name,
                             before, before == 1 ? "view was" : "views were"),
                 1);
      run::Current().Table(kelvraWeb_->DatabaseName(), kTables[0].name).counts.alreadyPresent +=
          static_cast<std::int64_t>(before);
    }
    // The IDs an earlier run gave the project's views stay taken, so that a run after an interrupted one
    // numbers the rest, and the views of the projects after it, as one uninterrupted run does.
    if (highestBefore > 0) nextId_ = std::max<std::int64_t>(nextId_, std::int64_t{highestBefore} + 1);
    if (order.empty()) {
      if (highestBefore > 0) TakeSpareOfEarlierRun(highestBefore);
      return;
    }
    lumProjectId_ = lumProjectId;

    // The views in groups: each group's settings, then its rows. A stop request is honoured between
    // groups, so every view handled is complete.
    std::vector<Long> notMigrated;
    std::size_t handled = 0;
    bool stopped = false;
    for (std::size_t first = 0; first < order.size(); first += kViewsPerPass) {
      if (run::StopRequested()) {
        stopped = true;
        break;
      }
      const std::size_t last = std::min(order.size(), first + kViewsPerPass);
      std::vector<ViewMove> moves;
      // The group's settings are written in one transaction (a commit per statement would cost more
      // than the statements).
      StatementGroup settings(work_->GetConnection(1));
      for (std::size_t i = first; i < last; ++i) {
        const Long oldId = order[i];
        line = 130;
        status_.SetStatusMsg("Migrating Web Views... (" + name + ")");
        line = 150;
        const Long newId = TakeViewId();
        const Long marker = MarkerOf(newId);
        line = 170;
        if (UpdateViewSettings(oldId, marker, kelvraId, work_, kelvraWeb_, tool_)) {
          moves.push_back({oldId, newId, marker});
        } else {
          notMigrated.push_back(oldId);
        }
      }
      settings.Commit();
      CopyViews(moves, pairs, name, notMigrated, line);
      handled = last;
    }

    // The spare ID goes to the counter also after a stop: no ID given out is ever given again.
    line = 370;
    const Long spare = TakeViewId();
    tool_.UpdateFieldValue(kelvraWeb_->GetConnection(1), "tblNextViewId", "nViewID", "", Variant(),
                           Variant(spare), 4);

    ++projects_;
    migrated_ += handled - notMigrated.size();
    notMigrated_ += notMigrated.size();
    std::string text =
        fmt::format("Migrating Web Views... ({}): {} of {} {} migrated", name, handled - notMigrated.size(),
                    order.size(), order.size() == 1 ? "view" : "views");
    if (!notMigrated.empty()) {
      std::vector<Long> named(
          notMigrated.begin(),
          notMigrated.begin() + static_cast<std::ptrdiff_t>(std::min(kViewsNamed, notMigrated.size())));
      text += fmt::format("; not migrated: LUM views {}", fmt::join(named, ", "));
      if (notMigrated.size() > named.size())
        text += fmt::format(" and {} more", notMigrated.size() - named.size());
      run::Current().Note(text);
    }
    ReportInfo(text, 1);
    if (stopped) {
      Raise(run::kInterruptedError, "basLUMToKelvra",
            fmt::format("The migration stopped on request after {} of the {} views of project {}", handled,
                        order.size(), name));
    }
  }

  // Steps 190 to 350 for a group of views whose settings are set: their tblWebViews rows first; a view
  // whose row Kelvra refuses is not migrated further, so no row of it arrives without its view.
  void CopyViews(const std::vector<ViewMove>& moves, const std::array<IdMap, kPairKinds + 1>& pairs,
                 const std::string& projectName, std::vector<Long>& notMigrated, Long& line) {
    if (moves.empty()) return;
    const ado::ConnectionPtr lum = work_->GetConnection(1);
    const ado::ConnectionPtr kelvra = kelvraWeb_->GetConnection(1);
    // The group's views arrive whole, with their record, or not at all.
    StatementGroup pass(kelvra);

    // 190. The working rows of tblWebViews are in their end state already (at their markers).
    line = kTables[0].step;
    std::unordered_map<Long, const ViewMove*> byMarker;
    std::vector<Long> markers;
    for (const ViewMove& move : moves) {
      byMarker.emplace(move.marker, &move);
      markers.push_back(move.marker);
    }
    std::vector<std::string> names;
    ado::RecordsetPtr rs = lum->Execute(statements::ViewRows(kWorkingWebViews, IdList(markers)));
    std::vector<std::vector<Variant>> rows = ReadRows(rs, names);
    RecordsetTools::Instance().CloseRecordset(rs);
    const int viewColumn = RequireColumn(names, "nViewID", kWorkingWebViews);
    std::unordered_set<Long> arrivedIds;
    {
      RowAppender target(kelvra, kelvraWeb_->DatabaseName(), kTables[0].name, names, rows.size());
      for (std::vector<Variant>& row : rows) {
        const auto found = byMarker.find(Numbers().ToLong(row[static_cast<std::size_t>(viewColumn)]));
        if (found == byMarker.end()) continue;
        const ViewMove& move = *found->second;
        row[static_cast<std::size_t>(viewColumn)] = Variant(move.newId);
        if (!target.Append(row, move.newId)) continue;
        arrivedIds.insert(move.oldId);
        ErrorReporter::Instance().ReportLazy(
            [&] {
              return fmt::format("Migrating Web Views: LUM view {} of project {} migrated as view {}",
                                 move.oldId, projectName, move.newId);
            },
            nullptr, kEventInformation, 32);
      }
      target.Finish();
    }

    std::vector<ViewMove> arrived;
    for (const ViewMove& move : moves) {
      if (arrivedIds.count(move.oldId) != 0) {
        arrived.push_back(move);
      } else {
        notMigrated.push_back(move.oldId);
      }
    }
    if (arrived.empty()) return;

    // 210 to 350. The other tables' rows of the views that arrived.
    for (std::size_t t = 1; t < kTables.size(); ++t) {
      line = kTables[t].step;
      const IdMap* objectPairs =
          kTables[t].pairs >= 0 ? &pairs[static_cast<std::size_t>(kTables[t].pairs)] : nullptr;
      CopyTableRows(kTables[t], arrived, objectPairs, kTables[t].pairs == kGroupPairs);
    }
    ado::BackendConnection& backend = kelvra->Backend();
    for (const ViewMove& move : arrived) {
      backend.InsertRow(kMigratedViews, {"nLumViewID", "nViewID", "nLumProjectID"},
                        {Variant(move.oldId), Variant(move.newId), Variant(lumProjectId_)});
    }
    pass.Commit();
    if (!pass.Done()) return;
    for (const ViewMove& move : arrived) migratedBefore_.emplace(move.oldId, move.newId);
  }

  // One pass over a working table for a group of views: their rows read by their old view IDs, the
  // view and object IDs translated once through the maps, appended to Kelvra, and put back into the
  // working table in their end state (at the views' markers), in one transaction.
  void CopyTableRows(const ViewTable& table, const std::vector<ViewMove>& views, const IdMap* objectPairs,
                     bool unpairedLeftOut) {
    const ado::ConnectionPtr lum = work_->GetConnection(1);
    const std::string working = LumCopyTableName(table.name);
    std::unordered_map<Long, const ViewMove*> byOld;
    std::vector<Long> olds;
    for (const ViewMove& move : views) {
      byOld.emplace(move.oldId, &move);
      olds.push_back(move.oldId);
    }
    const std::string viewIds = IdList(olds);

    std::vector<std::string> names;
    ado::RecordsetPtr rs = lum->Execute(statements::ViewRows(working, viewIds));
    std::vector<std::vector<Variant>> rows = ReadRows(rs, names);
    RecordsetTools::Instance().CloseRecordset(rs);
    if (rows.empty()) return;
    const std::size_t viewColumn = static_cast<std::size_t>(RequireColumn(names, "nViewID", working));
    const int idColumn = table.idColumn ? ColumnIndex(names, table.idColumn) : -1;

    {
      RowAppender target(kelvraWeb_->GetConnection(1), kelvraWeb_->DatabaseName(), table.name, names,
                         rows.size());
      std::size_t leftOut = 0;
      for (std::vector<Variant>& row : rows) {
        const ViewMove& move = *byOld.at(Numbers().ToLong(row[viewColumn]));
        bool keep = true;
        if (objectPairs && idColumn >= 0) {
          Variant& id = row[static_cast<std::size_t>(idColumn)];
          if (!id.IsNull() && !id.IsEmpty()) {
            const auto pair = objectPairs->find(Numbers().ToLong(id));
            if (pair != objectPairs->end()) {
              id = Variant(pair->second);
            } else if (unpairedLeftOut) {
              keep = false;  // it would name another Kelvra object of that ID, or none
            }
          }
        }
        row[viewColumn] = Variant(move.newId);
        if (keep) {
          target.Append(row, move.newId);
        } else {
          ++leftOut;
        }
        row[viewColumn] = Variant(move.marker);
      }
      target.Finish();
      if (leftOut > 0) {
        ReportStop(fmt::format(
            "Migrating Web Views: {} rows of {} name LUM groups that have no Kelvra group of their "
            "name; not copied",
            leftOut, table.name));
      }
    }

    StatementGroup endState(lum);
    lum->Execute(statements::ViewRowsDeleted(working, viewIds), nullptr, kExecNoRows);
    ado::BackendConnection& backend = lum->Backend();
    for (const std::vector<Variant>& row : rows) backend.InsertRow(working, names, row);
    endState.Commit();
  }

  static int RequireColumn(const std::vector<std::string>& names, std::string_view column,
                           std::string_view table) {
    const int index = ColumnIndex(names, column);
    if (index < 0) {
      Raise(errnum::AdoItemNotFound, "basLUMToKelvra",
            fmt::format("The table {} has no column {}", table, column));
    }
    return index;
  }

  // Every working row parked at a marker takes its new view ID (one statement per table).
  void RestoreMarkedRows() {
    if (!markersUsed_ || markerShift_ == 0) return;
    markersUsed_ = false;
    const ado::ConnectionPtr lum = work_->GetConnection(1);
    for (const ViewTable& table : kTables) {
      lum->Execute(
          statements::MarkedViewRowsRestored(LumCopyTableName(table.name), markerShift_, highestOld_),
          nullptr, kExecNoRows);
    }
  }

  ServerSession& session_;
  DbTableTool& tool_;
  frmStatus& status_;
  DataStorePtr lumWeb_;
  DataStorePtr kelvraWeb_;
  DataStorePtr work_;  // the working tables
  ServerProjectPtr openProject_;
  std::int64_t nextId_ = 0;
  std::int64_t highestOld_ = 0;
  std::int64_t markerShift_ = 0;
  bool markersUsed_ = false;
  std::size_t projects_ = 0;
  std::size_t migrated_ = 0;
  std::size_t notMigrated_ = 0;
  std::optional<LumCounterparts> counterparts_;
  IdMap groupPairs_;
  std::unordered_map<Long, Long> migratedBefore_;  // LUM view ID -> its Kelvra view ID
  Long lumProjectId_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

void MigrateWebViews(DbTableTool& tool, frmStatus& status) {
  if (const auto session = MigrationSessionOrReport(".MigrateWebViews"))
    MigrateWebViews(tool, status, *session);
}

void MigrateWebViews(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  Long line = 0;
  DataStorePtr lumWeb;
  DataStorePtr lumLicenses;
  std::unique_ptr<WebViewsRun> webRun;
  ProjectListPtr projects;
  List keys;
  std::size_t next = 0;  // the LUM project being migrated, in keys
  try {
    // 1. Said before the migration.
    line = 10;
    status.SetStatusMsg("Migrating Web Views...");
    ErrorReporter::Instance().ReportError("Migrating Web Views", nullptr, kEventInformation, 1);

    // 2. A step that cannot go on says what stopped it.
    line = 30;
    const DataStorePtr kelvraWeb = session.DataStores().Item(kStoreWebViews);
    lumWeb = std::make_shared<DataStore>();
    if (!OpenLumCounterpart(*lumWeb, *kelvraWeb)) {
      CouldNotStart(LumCounterpartNotOpened(*kelvraWeb));
      return;
    }

    // 3. The LUM licenses database beside the Kelvra one.
    line = 50;
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    lumLicenses = std::make_shared<DataStore>();
    if (!OpenLumCounterpart(*lumLicenses, *kelvraLicenses)) {
      CouldNotStart(LumCounterpartNotOpened(*kelvraLicenses));
      lumWeb->Close(4);
      return;
    }

    // 4. The LUM projects that can be migrated.
    line = 70;
    projects = GetLUMProjects(lumLicenses, tool);
    if (!projects) {
      CouldNotStart("Migrating Web Views: the LUM projects could not be read from " +
                    lumLicenses->DatabaseName() + "; no web view was migrated");
      lumLicenses->Close(4);
      lumWeb->Close(4);
      return;
    }
    keys = projects->Keys();

    // 5. The working tables made afresh from the LUM tables, and the first new view ID fixed.
    line = 90;
    webRun = std::make_unique<WebViewsRun>(session, tool, status, lumWeb, kelvraWeb);
    webRun->Prepare();

    // 6. A stop request is honoured before each project (and between groups of views, see MigrateViews).
    for (; next < keys.size(); ++next) {
      line = 110;
      if (run::StopRequested())
        Raise(run::kInterruptedError, "basLUMToKelvra", "The migration stopped on request");
      Long state = 0;
      webRun->MigrateProject(*projects->Item(NumberTools::Instance().ToLong(keys[next])), line, state);
    }
    webRun->Finish(line);

    lumLicenses->Close(4);
    lumWeb->Close(4);
  } catch (...) {
    const ErrorInfo error = CaptureError();
    // What is left undone: the web views of this project (from where it stopped) and of the later ones.
    std::vector<std::string> notDone;
    for (std::size_t i = next; projects && i < keys.size(); ++i) {
      try {
        notDone.push_back("the web views of project " +
                          projects->Item(NumberTools::Instance().ToLong(keys[i]))->Name());
      } catch (...) {
      }
    }
    if (error.number == run::kInterruptedError) {
      run::Current().Interrupted(std::move(notDone));
    } else {
      ErrorReporter::Instance().ReportError(fmt::format(".MigrateWebViews, @Line#{}", line), &error,
                                            kEventWarning, 1);
      run::Current().StepsNotDone(error.description, std::move(notDone));
    }
    if (webRun) webRun->Abandon();
    CloseQuietly(lumLicenses);
    CloseQuietly(lumWeb);
  }
}

// ---------------------------------------------------------------------------------------------------

Variant GetLUMViewsForProject(const DataStorePtr& lumWeb, Long projectId) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(lumWeb);
    rs = lumWeb->GetConnection(1)->Execute(statements::LumViewsOfProject(projectId));
    Variant views;
    for (ado::Field& id = rs->GetFields().Item("nViewID"); !rs->Eof(); rs->MoveNext()) {
      basCTwArrayMgr::TwArrMgr_AddElementToArray(views, Variant(Strings().ToString(id.Value())), -1);
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    return views;
  } catch (...) {
    ReportCaught(".GetLUMViewsForProject");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return Variant();
  }
}

// ---------------------------------------------------------------------------------------------------

bool GetOldAndNewIDs(Variant& oldIds, Variant& newIds, const std::string& table,
                     const std::string& /*projectName*/, const DataStorePtr& kelvraDefinitions) {
  auto lum = std::make_shared<DataStore>();
  ado::RecordsetPtr kelvraRows;
  ado::RecordsetPtr lumRows;
  try {
    RequireStore(kelvraDefinitions);
    // 1. Without the LUM definitions the references cannot be translated: said, and nothing paired.
    if (!OpenLumCounterpart(*lum, *kelvraDefinitions)) {
      const std::string text = LumCounterpartNotOpened(*kelvraDefinitions) +
                               ": the web views' references to " + table + " keep their LUM IDs";
      ReportStop(text);
      run::Current().Note(text);
      return true;
    }

    // 2. The migrated Kelvra objects and the LUM rows of the table.
    kelvraRows = kelvraDefinitions->GetConnection(1)->Execute(statements::MigratedDefinitionObjects(table));
    lumRows = lum->GetConnection(1)->Execute(statements::LumDefinitionObjects(table));

    // 3. The LUM rows by their match key, the first of each key kept; then each Kelvra row looked up.
    const bool isFieldsTable = EqualsNoCase(table, "tblDtsFields");
    std::unordered_map<std::string, Long> lumByKey;
    {
      ado::Fields& fields = lumRows->GetFields();
      const std::vector<ado::Field*> match = MatchColumns(fields, isFieldsTable);
      ado::Field& id = fields.Item("nID");
      for (; !lumRows->Eof(); lumRows->MoveNext())
        lumByKey.emplace(MatchKey(match), Numbers().ToLong(id.Value()));
    }
    ado::Fields& fields = kelvraRows->GetFields();
    const std::vector<ado::Field*> match = MatchColumns(fields, isFieldsTable);
    ado::Field& id = fields.Item("nID");
    for (; !kelvraRows->Eof(); kelvraRows->MoveNext()) {
      const auto found = lumByKey.find(MatchKey(match));
      if (found == lumByKey.end()) continue;
      basCTwArrayMgr::TwArrMgr_AddElementToArray(oldIds, Variant(found->second), -1);
      basCTwArrayMgr::TwArrMgr_AddElementToArray(newIds, Variant(Numbers().ToLong(id.Value())), -1);
    }

    // 4. Both closed, and the LUM definitions database.
    RecordsetTools::Instance().CloseRecordset(kelvraRows);
    RecordsetTools::Instance().CloseRecordset(lumRows);
    lum->Close(4);
    return true;
  } catch (...) {
    ReportCaught(".GetOldAndNewIDs");
    RecordsetTools::Instance().CloseRecordsetQuietly(kelvraRows);
    RecordsetTools::Instance().CloseRecordsetQuietly(lumRows);
    CloseQuietly(lum);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

bool UpdateViewSettings(Long oldViewId, Long newViewId, Long projectId, const DataStorePtr& working,
                        const DataStorePtr& kelvraWeb, DbTableTool& tool) {
  ado::RecordsetPtr templateRow;
  try {
    RequireStore(working);
    RequireStore(kelvraWeb);
    // 1. The Kelvra view whose web-server settings the migrated view takes.
    templateRow = kelvraWeb->GetConnection(1)->Execute(statements::kTemplateView);
    if (templateRow->Eof()) {
      Raise(
          errnum::AdoNoCurrentRecord, "basLUMToKelvra",
          fmt::format(
              "The Kelvra web database has no view 1 to take the web-server settings of the LUM view {} from",
              oldViewId));
    }
    const ado::ConnectionPtr lum = working->GetConnection(1);
    const std::string whereOld = "nViewID=" + std::to_string(oldViewId);

    // 2. The view belongs to its Kelvra project.
    tool.UpdateFieldValue(lum, kWorkingWebViews, "nProjectID", whereOld, Variant(), Variant(projectId), 4);

    // 3. The values go as texts; UpdateFieldValue keeps them out of any error text.
    ado::Fields& settings = templateRow->GetFields();
    for (const auto& [from, to] : kSettings) {
      tool.UpdateFieldValue(lum, kWorkingWebViews, to, whereOld, Variant(),
                            Variant(Strings().ToString(settings.Item(from).Value())), 10);
    }

    // 4. The view takes its new ID.
    tool.UpdateFieldValue(lum, kWorkingWebViews, "nViewID", whereOld, Variant(oldViewId), Variant(newViewId),
                          4);

    // 5. Its name is marked as LUM's.
    lum->Execute(statements::ViewNamedAsLum(newViewId), nullptr, kExecNoRows);

    // 6. The template row is closed.
    RecordsetTools::Instance().CloseRecordset(templateRow);
    return true;
  } catch (...) {
    ReportCaught(".UpdateViewSettings");
    RecordsetTools::Instance().CloseRecordsetQuietly(templateRow);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
