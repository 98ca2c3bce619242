/*
 * Compares the migrated databases with their LUM sources and with the baseline of Kelvra's own
 * rows, and puts counts, sample findings and ID map files into the run report. Run opens the
 * baseline, works through the requested scopes and then writes the ID maps. A scope first builds
 * the kind maps that pair LUM objects with Kelvra ones, because table comparisons resolve their
 * references through them by a MapFor callback. Server-wide maps are built once on demand,
 * definition maps per project. Guarded confines a failed comparison to its table, and the baseline
 * cache is emptied between projects.
 */
#include "verify/reconciliation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "verify/baseline.h"
#include "verify/canonical.h"
#include "verify/design_rules.h"
#include "verify/kinds.h"
#include "verify/table_compare.h"
#include "verify/table_rows.h"

namespace tw::verify {

using schema::DatabaseKind;
using schema::ObjectKind;

namespace {

// Reads an ID whatever type the column delivers. Null, Empty, text that is no number and a
// conversion that throws give nullopt, so callers can tell a cell that names nothing from ID 0.
// Text goes through a double, and the cast drops a fraction: 12.7 becomes 12.
std::optional<Long> IdOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  if (v.IsString()) {
    const std::optional<double> d = ParseNumber(v.Str());
    if (!d) return std::nullopt;
    return static_cast<Long>(*d);
  }
  // A variant type that cannot become an integer counts as no ID, so one odd cell does not end the
  // comparison of its table.
  try {
    return static_cast<Long>(v.ToLongLong());
  } catch (...) {
    return std::nullopt;
  }
}

// Folds "no ID" into 0, for key columns and places where both mean the same. Where Null must stay
// apart from 0, as with nAuthentication, IdOf is used instead.
Long LongOf(const Variant& v) {
  return IdOf(v).value_or(0);
}

// The LUM counterpart of a Kelvra store, opened for reading; nullptr when it is not there.
DataStorePtr OpenLum(const DataStorePtr& kelvra) {
  // The store is made before it is known whether a counterpart can be opened. On failure the
  // shared pointer drops it and the caller gets nullptr, which the scopes read as "no LUM side".
  auto lum = std::make_shared<DataStore>();
  return OpenLumCounterpart(*lum, *kelvra) ? lum : nullptr;
}

// How the definition tables are compared: the columns that identify a row, the ones not compared, the
// kind of object the table holds.
struct DefinitionTable {
  // Table name as the schema spells it; it is looked up without regard to case.
  const char* table;
  // Handed to CompareTask::identity as it stands, also when it is empty, as for tblWho.
  std::vector<std::string> identity;
  // Columns whose values may differ by design, so a difference there is not a finding.
  std::vector<std::string> skip = {};
  // Becomes CompareTask::selfKind. It stays unset for tables without a kind of their own, such as
  // the row tables tblSystemQueries and tblSystemSorts.
  std::optional<ObjectKind> self = std::nullopt;
};

// Built at the first call and constant from then on, so the pointers FindDefinitionTable hands out
// stay valid until the program ends.
const std::vector<DefinitionTable>& DefinitionTables() {
  using K = ObjectKind;
  // A definitions table that is not listed here is still compared, but by the key columns of LUM's
  // table, with no skipped columns and no kind of its own. An entry is therefore needed when the
  // keys are renumbered by the migration or when a column changes by design.
  static const std::vector<DefinitionTable> tables = {
      {"tblDtsFields", {"tName", "tTableName", "tBoundControlName"}, {}, K::Field},
      {"tblTabs", {"tSubFormName"}, {}, K::Tab},
      {"tblMail", {"tFrom"}, {}, K::Mail},
      {"tblSystemCustomQueries", {"tName"}, {}, K::Query},
      {"tblSystemQueries", {"nID", "nRow"}},
      {"tblSystemCustomSorts", {"tName"}, {}, K::Sort},
      {"tblSystemSorts", {"nID", "nRow"}},
      {"tblSystemCustomLayouts", {"tName"}, {}, K::Layout},
      {"tblSystemLayouts", {"nID", "nRow"}},
      {"tblSystemCustomReportPages", {"tName"}, {}, K::ReportPage},
      {"tblSystemReportPageSections", {"nID", "nSection"}},
      {"tblSystemReportPageLayouts", {"nID", "nRow"}},
      {"tblSystemCustomReports", {"tName"}, {}, K::Report},
      {"tblSystemReportListings", {"nID", "nRow"}},
      {"tblSystemReportSummaries", {"nID", "nRow"}},
      {"tblSystemReportTimes", {"nID", "nRow"}},
      {"tblNotification", {"tName"}, {}, K::Notification},
      {"tblWho", {}},
      {"tblSystemCustomConditions", {"tName"}, {}, K::Condition},
      {"tblSystemConditions", {"nID", "nRow"}},
      {"tblMacros", {"tName"}, {}, K::Macro},
      {"tblMailContentMacro", {}},
      // The order numbers of the rules are moved behind Kelvra's by design; the IDs of their rows are
      // new and named by nothing.
      {"tblRule", {"tName", "tCaption", "tTableName", "nParentID"}, {"nOrder"}, K::Rule},
      {"tblRuleCondition", {"nRuleID", "nRow"}, {"nID"}},
      {"tblPossibleValue", {"nRuleID", "nRowID"}, {"nID"}},
      {"tblUIElement_Rule", {"nRuleID", "nElementID"}, {"nID"}},
      {"tblMailIntegration", {"nID"}, {}, K::MailIntegration},
      {"tblMailIntegrationRule", {"nID"}, {}, K::MailIntegrationRule},
      {"tblNewIssue", {"nID"}, {}, K::NewIssue},
      {"tblSLARule", {"nID"}, {}, K::SlaRule},
      {"tblSLAServiceLevel", {"nID", "tName"}, {}, K::ServiceLevel},
      {"tblWorkingHours", {"nID"}},
      {"tblAuthentication", {"tName"}, {}, K::Authentication},
      {"tblLDAP", {"nID"}, {}, K::LdapServer},
      {"tblNTDomain", {"nID"}, {}, K::NtDomain},
      {"tblImportDB", {"nID"}, {}, K::ImportDatabase},
      {"tblImport_ImpRule", {"nID"}, {}, K::ImportRule},
      {"tblQueries_TwSys", {}},
      {"tblDataView", {"nID"}, {}, K::DataView},
      {"tblSysCustUsrQry", {"nID"}, {}, K::UserQuery},
      {"tblSysUsrQry", {"nID", "nRow"}},
      {"tblProperty", {"nID"}, {}, K::Property},
      {"tblDtsFieldValueTables", {"tName"}, {}, K::ChoiceList},
  };
  return tables;
}

// The two databases may spell a table name in different case, hence the comparison without case.
// nullptr sends ProjectDefinitions to its fallback, the table's own key columns.
const DefinitionTable* FindDefinitionTable(std::string_view table) {
  for (const DefinitionTable& t : DefinitionTables()) {
    if (EqualsNoCase(t.table, table)) return &t;
  }
  return nullptr;
}

// One row of an ID map file.
struct IdMapRow {
  std::string project;
  Long lumId;
  // Unset gives an empty cell in the file, which keeps "no counterpart" apart from an ID of 0.
  std::optional<Long> kelvraId;
  std::string name;
  std::string paired;
  // The name of the design rule, the reason from the kind map, or both joined by "; ".
  std::string note;
};

// Leaves plain text as it is and quotes a field that holds a comma, a quote or a line break,
// doubling the quotes inside: Tom "T", Jr becomes "Tom ""T"", Jr". Without this a name with a
// comma would shift the columns after it.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Everything one reconciliation works with.
class Reconciliation {
 public:
  // Session and report are kept as references, and v_ points into the report itself, so both must
  // outlive this object. Findings land in the report as they are added.
  Reconciliation(ServerSession& session, const std::filesystem::path& folder, run::RunReport& report)
      : session_(session), folder_(folder), report_(report), v_(report.GetVerification()) {}
  void Run(const std::vector<Scope>& scopes);

 private:
  // A Kelvra project the reconciliation looks at, with the LUM project migrated into it (if any).
  struct Project {
    ServerProjectPtr kelvra;
    DataStorePtr kelvraDefs;
    DataStorePtr kelvraData;
    DataStorePtr lumDefs;
    DataStorePtr lumData;
    // Unset when no LUM project was paired with this one; Projects then checks Kelvra's own rows
    // and nothing else.
    std::optional<Long> lumId;
    std::string lumName;
    bool created = false;                // not there at the baseline: made by the licenses step
    std::string ownDefinitionsDatabase;  // where the baseline has its own definitions (or its base's)
    std::string ownDataDatabase;         // empty for a created project: it had no records
    // Filled by BuildDefinitionKinds. The map's nodes do not move, so the KindMap pointers that
    // the callbacks return survive later insertions. Projects erases the kinds it no longer needs,
    // and WebViews builds its own again.
    std::map<ObjectKind, KindMap> kinds;
  };

  // ----- pieces -----
  void Guarded(const std::string& label, run::VerifiedTable& table, const std::function<void()>& work);
  // Called after Guarded has returned, also for a table that failed or was skipped by a stop, so
  // such a table still shows up in the report.
  void Add(run::VerifiedTable&& table) { v_.tables.push_back(std::move(table)); }
  const BaselineTable* BaselineOf(const std::string& database, const std::string& table);
  bool KnowsOwnRows(const std::string& database) const;
  void Collect(const KindMap& map, const std::string& project);
  void WriteIdMaps();

  void LoadServer();
  void BuildProjects();
  Project* ProjectByKelvraId(Long id);
  Project* ProjectOfLumId(Long lumId);
  void OpenProject(Project& p, bool withLum);
  void CloseProject(Project& p);
  void BuildDefinitionKinds(Project& p, const std::vector<ObjectKind>& kinds);
  void FollowOwners(KindMap& map, const schema::ObjectTable& table, const ado::ConnectionPtr& lum,
                    Project& p);
  const KindMap* ServerMap(ObjectKind kind) const;
  MapFor ProjectMaps(Project& p);

  // ----- scopes -----
  void Users();
  void Projects();
  void Settings();
  void ProjectRegistry();
  void ProjectDefinitions(Project& p);
  void ProjectData(Project& p);
  void OwnRowsOnly(const std::string& scope, const std::string& project, const DataStorePtr& store,
                   DatabaseKind kind, const std::string& ownDatabase, bool created);
  void Authentications();
  void WebViews();
  void CompareWithSetAside(CompareTask task, const std::string& ownDatabase);

  ServerSession& session_;
  std::filesystem::path folder_;
  run::RunReport& report_;
  run::Verification& v_;
  Baseline baseline_;
  // When false, own rows are unknown: BaselineOf gives nullptr and the tasks carry baselineKnown =
  // false.
  bool hasBaseline_ = false;
  // Keyed by folded database and table name. A table the baseline lacks is kept as an empty
  // optional, so it is not looked up again. Tasks hold raw pointers into this cache; clear it when
  // no task is in use.
  std::map<std::pair<std::string, std::string>, std::optional<BaselineTable>> baselineCache_;

  DataStorePtr licenses_, users_, web_;
  DataStorePtr lumLicenses_, lumUsers_, lumWeb_;
  ProjectList kelvraProjects_;
  KindMap usersMap_, groupsMap_, projectsMap_, viewsMap_;
  // This flag and the next make LoadServer and BuildProjects run once, whichever scope comes
  // first.
  bool serverLoaded_ = false;
  bool projectsBuilt_ = false;
  // LUM projects: ID -> name, base project ID.
  std::map<Long, std::pair<std::string, Long>> lumProjects_;
  // Held by pointer so that a Project* or a reference captured in a callback does not depend on
  // where the vector keeps its elements.
  std::vector<std::unique_ptr<Project>> projects_;
  std::map<std::string, std::vector<IdMapRow>> idMaps_;  // kind name -> rows
  std::set<std::pair<int, std::string>> collected_;      // (kind, project) maps already in the files
};

// Runs one table's comparison and turns an exception into the table's notVerified text, so the
// next table still gets its turn. Counts that the work had already put into the table stay there
// beside that text. A requested stop is checked before the work starts, not in the middle of it.
void Reconciliation::Guarded(const std::string& label, run::VerifiedTable& table,
                             const std::function<void()>& work) {
  if (run::StopRequested()) {
    table.notVerified = "a stop was requested";
    return;
  }
  try {
    work();
  } catch (...) {
    const ErrorInfo info = ReportCaught(".Reconcile (" + label + ")");
    table.notVerified = info.description.empty() ? "the comparison failed" : info.description;
  }
}

// Tells "the baseline covers this database" from "nothing is known about it". The difference
// matters for a table without an entry: in a covered database it had no rows, in an unknown one
// nothing may be concluded.
bool Reconciliation::KnowsOwnRows(const std::string& database) const {
  return hasBaseline_ && baseline_.HasDatabase(database);
}

// Gives nullptr for three cases: no baseline, an empty database name, and a table the baseline
// does not have. Callers therefore pass KnowsOwnRows or a like flag along with the pointer. The
// pointer holds until the cache is cleared; loading further tables does not move it.
const BaselineTable* Reconciliation::BaselineOf(const std::string& database, const std::string& table) {
  if (!hasBaseline_ || database.empty()) return nullptr;
  auto key = std::make_pair(FoldCase(database), FoldCase(table));
  auto found = baselineCache_.find(key);
  if (found == baselineCache_.end()) {
    // The tables of the database at hand: the cache is emptied at each project.
    found = baselineCache_.emplace(key, baseline_.Load(database, table)).first;
  }
  return found->second ? &*found->second : nullptr;
}

// Queues the pairings of one kind for its ID map file. Maps with kept IDs or opaque objects are
// passed over, since they hold no pairing worth listing.
void Reconciliation::Collect(const KindMap& map, const std::string& project) {
  if (map.keptIds || map.opaque) return;
  // A kind can be built twice for one project: Projects erases its field map after use and
  // WebViews builds it again. The failed second insert keeps its rows from appearing twice.
  if (!collected_.insert({static_cast<int>(map.kind), project}).second) return;
  std::vector<IdMapRow>& rows = idMaps_[schema::ObjectKindName(map.kind)];
  std::vector<Long> ids;
  for (const auto& [id, o] : map.lum) ids.push_back(id);
  // The map is unordered; sorting by LUM ID gives the file the same order from run to run.
  std::sort(ids.begin(), ids.end());
  for (Long id : ids) {
    const LumObject& o = map.lum.at(id);
    std::string note = o.note;
    if (o.rule) note = std::string(Rule(*o.rule).name) + (note.empty() ? "" : "; " + note);
    rows.push_back({project, id, o.counterpart, o.name, PairingText(o.how), note});
  }
}

// Writes one CSV file per kind, with the rows of the projects one after another. A file that
// cannot be created or written becomes a note in the report, and the next kind is tried.
void Reconciliation::WriteIdMaps() {
  for (const auto& [kind, rows] : idMaps_) {
    std::string part = "idmap_";
    // A blank in a kind's name becomes an underscore: a kind called "report page" goes to a file
    // part "idmap_report_page".
    for (char c : kind) part += c == ' ' ? '_' : c;
    const std::filesystem::path path = report_.FilePath(part, ".csv");
    // An empty path ends the whole step, not just this kind.
    if (path.empty()) return;
    // The names are the administrator's data: readable by the owner only, like the log.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      v_.notes.push_back("the ID map " + path.string() + " could not be written");
      continue;
    }
    ::close(fd);
    // A stream cannot be given a file mode, so the file was created with open first; reopening and
    // truncating it here keeps its permissions. Binary mode leaves the written line ends alone.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "project,lumId,kelvraId,name,paired,note\r\n";
    for (const IdMapRow& r : rows) {
      out << CsvField(r.project) << ',' << r.lumId << ',' << (r.kelvraId ? std::to_string(*r.kelvraId) : "")
          << ',' << CsvField(r.name) << ',' << CsvField(r.paired) << ',' << CsvField(r.note) << "\r\n";
    }
    // Closing comes before the test because it flushes the buffer: a full disk may show up here
    // and not at the single writes.
    out.close();
    if (out) {
      v_.idMaps.push_back(path);
    } else {
      v_.notes.push_back("the ID map " + path.string() + " could not be written");
    }
  }
}

// Opens the server-wide stores of both sides, loads Kelvra's project list and pairs users and
// groups. A missing LUM licenses or users database gives a note and a null pointer, not an error,
// so Kelvra's own rows can still be checked.
void Reconciliation::LoadServer() {
  if (serverLoaded_) return;
  serverLoaded_ = true;
  licenses_ = session_.DataStores().Item(kStoreLicenses);
  users_ = session_.DataStores().Item(kStoreUsers);
  web_ = session_.DataStores().Item(kStoreWebViews);
  lumLicenses_ = OpenLum(licenses_);
  lumUsers_ = OpenLum(users_);
  lumWeb_ = OpenLum(web_);
  if (!lumLicenses_)
    v_.notes.push_back("the LUM licenses database " + LumDatabaseName(licenses_->DatabaseName()) +
                       " is not there");
  if (!lumUsers_)
    v_.notes.push_back("the LUM users database " + LumDatabaseName(users_->DatabaseName()) + " is not there");
  kelvraProjects_.Load(licenses_->GetConnection(1));

  // The last field, the project, stays empty because users belong to the server.
  KindSource users{lumUsers_ ? lumUsers_->GetConnection(1) : nullptr, users_->GetConnection(1),
                   BaselineOf(users_->DatabaseName(), "tblUser"), KnowsOwnRows(users_->DatabaseName()), ""};
  usersMap_ = BuildUsers(users);
  // Users and groups share a database, so the group source differs in its own rows alone.
  KindSource groups = users;
  groups.own = BaselineOf(users_->DatabaseName(), "tblGroup");
  groupsMap_ = BuildGroups(groups);
  Collect(usersMap_, "");
  Collect(groupsMap_, "");
}

// LUM projects pair with Kelvra projects by name: one Kelvra had (its definitions and records are
// merged into it), or one the licenses step created from the LUM project's base project.
void Reconciliation::BuildProjects() {
  // Both Projects and WebViews call this. LoadServer has to run first, since the licenses stores
  // and Kelvra's project list come from it.
  if (projectsBuilt_) return;
  projectsBuilt_ = true;
  LoadServer();
  projectsMap_ = KindMap();
  projectsMap_.kind = ObjectKind::Project;
  projectsMap_.childrenFollowMatched = true;
  std::shared_ptr<ado::DatabaseServer> server = licenses_->Server();
  // Kelvra's projects: own when the baseline has a project of that ID and name.
  std::map<std::string, std::vector<Long>> own;
  std::map<std::string, std::vector<Long>> created;
  for (const Variant& key : kelvraProjects_.Keys()) {
    const ServerProjectPtr p = kelvraProjects_.Item(LongOf(key));
    const BaselineProject* b = hasBaseline_ ? baseline_.FindProject(p->ID()) : nullptr;
    // ID and name must both agree with the baseline. If the baseline had project 12 as "Sales" and
    // 12 is now "Stock", it counts as created since. Without a baseline each project counts as
    // own, so a project that a migration made is shown as matched.
    const bool isOwn = hasBaseline_ ? b != nullptr && NameKey(b->name) == NameKey(p->Name()) : true;
    projectsMap_.kelvra[p->ID()] = {p->Name(), isOwn, std::nullopt};
    (isOwn ? own : created)[NameKey(p->Name())].push_back(p->ID());
  }
  // A base project has to have been there before the migration. Without a baseline the projects of
  // today are the nearest answer.
  auto baseExisted = [&](Long base) {
    if (hasBaseline_) return baseline_.FindProject(base) != nullptr;
    return kelvraProjects_.HasProject(base);
  };
  if (lumLicenses_) {
    TableRows rows(lumLicenses_->GetConnection(1), "tblProjects");
    const int id = rows.Find("nID");
    const int name = rows.Find("tName");
    const int base = rows.Find("nBaseProjectID");
    while (rows.Next()) {
      const Long lumId = LongOf(rows.Row()[static_cast<std::size_t>(id)]);
      const std::string lumName = ToText(rows.Row()[static_cast<std::size_t>(name)]);
      // A licenses database without the nBaseProjectID column gives its projects base ID 0.
      const Long baseId = base < 0 ? 0 : LongOf(rows.Row()[static_cast<std::size_t>(base)]);
      lumProjects_[lumId] = {lumName, baseId};
      LumObject& o = projectsMap_.lum[lumId];
      o.name = lumName;
      // A LUM project can be migrated when its data database, named after it and carrying the LUM
      // suffix, is on the server.
      const bool migratable =
          server && server->DatabaseExists(ProjectDataDatabaseName(lumName) + std::string(kLumSuffix));
      const auto ownFound = own.find(NameKey(lumName));
      const auto createdFound = created.find(NameKey(lumName));
      // The order of these cases decides. An own project of the name wins before the base is
      // looked at, as merging needs no base. The missing base is tested before the created
      // projects, so a project that exists although its base did not is left out here and then
      // counted as unexplained by ProjectRegistry.
      if (!migratable) {
        o.how = Pairing::LeftOut;
        o.rule = LeftOut::ProjectNotMigratable;
      } else if (ownFound != own.end()) {
        o.how = Pairing::Matched;
        o.counterpart = ownFound->second.front();
      } else if (!baseExisted(baseId)) {
        o.how = Pairing::LeftOut;
        o.rule = LeftOut::ProjectRefused;
        o.note = fmt::format("no base project {}", baseId);
      } else if (createdFound != created.end()) {
        o.how = Pairing::Created;
        o.counterpart = createdFound->second.front();
      } else {
        o.how = Pairing::Refused;
        o.note = "no Kelvra project of its name";
      }
    }
  }
  Collect(projectsMap_, "");

  // The Kelvra projects to look at: every one (those a LUM project went to, and the others, whose own
  // rows must stay as they were), but Users&Contacts, whose records are the users database.
  for (const Variant& key : kelvraProjects_.Keys()) {
    const ServerProjectPtr kp = kelvraProjects_.Item(LongOf(key));
    // A project without both a definitions and a data store has nothing to compare.
    if (!kp->DataStores().Exists(kStoreProjectDefinitions) || !kp->DataStores().Exists(kStoreProjectData))
      continue;
    if (EqualsNoCase(kp->DataStores().Item(kStoreProjectData)->DatabaseName(), users_->DatabaseName()))
      continue;
    auto p = std::make_unique<Project>();
    p->kelvra = kp;
    p->kelvraDefs = kp->DataStores().Item(kStoreProjectDefinitions);
    p->kelvraData = kp->DataStores().Item(kStoreProjectData);
    for (const auto& [lumId, o] : projectsMap_.lum) {
      if (o.counterpart && *o.counterpart == kp->ID()) {
        p->lumId = lumId;
        p->lumName = o.name;
        break;
      }
    }
    const KelvraObject* k = projectsMap_.Kelvra(kp->ID());
    // Decides where own rows come from: a project the baseline knows has its own two databases, a
    // created one its base project's definitions. Without a baseline both names stay empty, for
    // which BaselineOf gives nullptr.
    p->created = k != nullptr && !k->own;
    if (hasBaseline_) {
      if (!p->created) {
        if (const BaselineProject* b = baseline_.FindProject(kp->ID())) {
          p->ownDefinitionsDatabase = b->definitionsDatabase;
          p->ownDataDatabase = b->dataDatabase;
        }
      } else if (const BaselineProject* b = baseline_.FindProject(kp->BaseProjectID())) {
        // A created project's own definitions are its base project's as the baseline recorded them;
        // its record tables started empty.
        p->ownDefinitionsDatabase = b->definitionsDatabase;
      }
    }
    projects_.push_back(std::move(p));
  }
}

// nullptr for a project BuildProjects passed over; a web view row of such a project then gets no
// definition maps.
Reconciliation::Project* Reconciliation::ProjectByKelvraId(Long id) {
  for (auto& p : projects_) {
    if (p->kelvra->ID() == id) return p.get();
  }
  return nullptr;
}

Reconciliation::Project* Reconciliation::ProjectOfLumId(Long lumId) {
  for (auto& p : projects_) {
    if (p->lumId && *p->lumId == lumId) return p.get();
  }
  return nullptr;
}

// Opens the two LUM stores when the project has a LUM side and they are not open yet, so repeated
// calls cost nothing. If one cannot be opened, a note is made and the pointer stays null: Projects
// then falls back to Kelvra's own rows, and WebViews builds no kinds without the definitions.
void Reconciliation::OpenProject(Project& p, bool withLum) {
  if (withLum && p.lumId && !p.lumDefs) {
    p.lumDefs = OpenLum(p.kelvraDefs);
    p.lumData = OpenLum(p.kelvraData);
    if (!p.lumDefs || !p.lumData) {
      v_.notes.push_back("the LUM databases of " + p.kelvra->Name() + " (" +
                         LumDatabaseName(p.kelvraDefs->DatabaseName()) + ", " +
                         LumDatabaseName(p.kelvraData->DatabaseName()) + ") cannot be opened");
    }
  }
}

// The project's databases closed (they open again when needed); the LUM ones let go.
void Reconciliation::CloseProject(Project& p) {
  for (const DataStorePtr& s : {p.lumDefs, p.lumData}) {
    if (s) s->Close(4);
  }
  // The pointers must be emptied, not just the stores closed, because OpenProject takes a non-null
  // lumDefs as still open.
  p.lumDefs.reset();
  p.lumData.reset();
  p.kelvraDefs->Close(4);
  p.kelvraData->Close(4);
}

// An object that belongs to another (a new-issue action to its mail integration) is left out with its
// owner: the import leaves the rows of an object it matched or left out to Kelvra's own.
void Reconciliation::FollowOwners(KindMap& map, const schema::ObjectTable& table,
                                  const ado::ConnectionPtr& lum, Project& p) {
  // Goes through the table's owner references and gives an object the design rule of its owner.
  // References that own nothing, that point to the same kind or that depend on a condition column
  // are passed over.
  for (const schema::Reference* r : schema::ReferencesOf(DatabaseKind::ProjectDefinitions, table.table)) {
    if (!r->owner || r->kind == table.kind || !r->conditionColumn.empty()) continue;
    // The owner's kind must be in p.kinds already. One not built yet is passed over without a
    // word, so in BuildDefinitionKinds owners have to come before what they own.
    const auto owner = p.kinds.find(r->kind);
    if (owner == p.kinds.end() || !HasTable(lum, table.table)) continue;
    TableRows rows(lum, table.table);
    const int id = rows.Find(table.idColumn);
    const int column = rows.Find(r->column);
    if (id < 0 || column < 0) continue;
    while (rows.Next()) {
      const std::optional<Long> v = IdOf(rows.Row()[static_cast<std::size_t>(id)]);
      const std::optional<Long> by = IdOf(rows.Row()[static_cast<std::size_t>(column)]);
      if (!v || !by) continue;
      const auto found = map.lum.find(*v);
      // An object that has a rule of its own keeps it; the owner's rule is for the others.
      if (found == map.lum.end() || found->second.rule) continue;
      const LumObject* o = owner->second.Lum(*by);
      if (o == nullptr || !o->rule) continue;
      // If integration 4 is left out by a rule, a new-issue action that names 4 is now left out by
      // the same rule. The old note goes, since it explained a missing counterpart that the rule
      // now accounts for.
      found->second.how = Pairing::LeftOut;
      found->second.rule = o->rule;
      found->second.note.clear();
    }
  }
}

// Builds the kinds that p.kinds does not have yet, so callers may pass overlapping lists. Needs
// Kelvra's definitions store; without LUM's the maps are built with a null LUM connection.
void Reconciliation::BuildDefinitionKinds(Project& p, const std::vector<ObjectKind>& kinds) {
  const ado::ConnectionPtr lum = p.lumDefs ? p.lumDefs->GetConnection(1) : nullptr;
  const ado::ConnectionPtr kelvra = p.kelvraDefs->GetConnection(1);
  // For a created project the rows of its base project's definitions count as own, and they are
  // known when BuildProjects found that base in the baseline.
  const bool known = hasBaseline_ &&
                     (p.created ? !p.ownDefinitionsDatabase.empty() : KnowsOwnRows(p.ownDefinitionsDatabase));
  for (ObjectKind kind : kinds) {
    if (p.kinds.count(kind) != 0) continue;
    const schema::ObjectTable* table = schema::FindObjectTable(kind);
    if (table == nullptr) continue;
    KindSource source{lum, kelvra, BaselineOf(p.ownDefinitionsDatabase, table->table), known,
                      p.kelvra->Name()};
    // Rules have a builder of their own because they pair through their parent rule as well.
    KindMap map = kind == ObjectKind::Rule ? BuildRules(source) : BuildDefinitionKind(kind, source);
    // This comes before Collect, so the ID map shows the pairing after owners were followed. The
    // map is moved away last and must not be used after that.
    if (lum) FollowOwners(map, *table, lum, p);
    Collect(map, p.kelvra->Name());
    p.kinds.emplace(kind, std::move(map));
  }
}

// nullptr means the kind is kept per project. A server map that is not built yet comes back as an
// empty map, not as nullptr, so the scope must build what it compares with.
const KindMap* Reconciliation::ServerMap(ObjectKind kind) const {
  switch (kind) {
    case ObjectKind::User:
      return &usersMap_;
    case ObjectKind::Group:
      return &groupsMap_;
    case ObjectKind::Project:
      return &projectsMap_;
    case ObjectKind::View:
      return &viewsMap_;
    default:
      return nullptr;
  }
}

// Gives the callback that finds the map for a referenced kind: server-wide kinds first, then those
// with kept IDs, then the project's own. It refers to this object and to p, and must not outlive
// them. It looks into p.kinds when called, so kinds built after the callback was made are found
// too.
MapFor Reconciliation::ProjectMaps(Project& p) {
  static const std::map<ObjectKind, KindMap> kept = [] {
    std::map<ObjectKind, KindMap> m;
    for (ObjectKind k : {ObjectKind::Record, ObjectKind::Sla, ObjectKind::MailQueueEntry})
      m.emplace(k, KeptIds(k));
    return m;
  }();
  // Row and side do not matter here, because the whole database belongs to one project; the web
  // views need both.
  return [this, &p](ObjectKind kind, const RowAccess&, bool) -> const KindMap* {
    if (const KindMap* m = ServerMap(kind)) return m;
    const auto k = kept.find(kind);
    if (k != kept.end()) return &k->second;
    const auto found = p.kinds.find(kind);
    return found == p.kinds.end() ? nullptr : &found->second;
  };
}

// ----- Users ----------------------------------------------------------------------------------------

void Reconciliation::Users() {
  // Compares users, groups and what hangs on them with LUM, then the database's remaining tables
  // against the baseline alone. Tasks share their setup through the task lambda and differ in
  // identity, skipped columns and rows left out by design.
  LoadServer();
  const std::string db = users_->DatabaseName();
  const ado::ConnectionPtr lum = lumUsers_ ? lumUsers_->GetConnection(1) : nullptr;
  const ado::ConnectionPtr kelvra = users_->GetConnection(1);
  const MapFor maps = [this](ObjectKind kind, const RowAccess&, bool) { return ServerMap(kind); };
  auto task = [&](const std::string& table) {
    CompareTask s;
    s.scope = "users";
    s.database = db;
    s.table = table;
    s.kind = DatabaseKind::Users;
    s.lum = lum;
    s.kelvra = kelvra;
    s.baseline = BaselineOf(db, table);
    s.baselineKnown = KnowsOwnRows(db);
    s.maps = maps;
    return s;
  };
  // Makes a test for rows that hang on a built-in user by the given column. IDs from 1 to
  // kLastBuiltInUserId are left out; a Null or 0 is not in that range, so such a row is compared.
  auto builtInOwner = [](const char* column) {
    return [column](const RowAccess& row) -> std::optional<LeftOut> {
      const std::optional<Long> id = IdOf(row.Get(column));
      if (id && *id >= 1 && *id <= kLastBuiltInUserId) return LeftOut::ChildOfBuiltInUser;
      return std::nullopt;
    };
  };
  std::set<std::string> done;
  // Notes the table as done, compares it and adds the result.
  auto run = [&](CompareTask s) {
    done.insert(FoldCase(s.table));
    run::VerifiedTable t;
    Guarded(db + "." + s.table, t, [&] { CompareTable(s, t); });
    // A comparison that was stopped or failed early may not have filled in which table it was
    // about; without this the report would hold an entry with no name. CompareWithSetAside does
    // the same.
    if (t.table.empty()) {
      t.scope = s.scope;
      t.database = s.database;
      t.table = s.table;
    }
    Add(std::move(t));
  };

  // The users: by login; the authentication they name is checked with the projects (whose
  // definitions hold the authentications); Previous_ID keeps the LUM ID.
  CompareTask user = task("tblUser");
  user.identity = {"tLoginName"};
  user.selfKind = ObjectKind::User;
  user.skip = {"nAuthentication"};
  // A LUM user with nID 25 and no Previous_ID is expected to have 25 there in Kelvra; one that
  // already carries 9 keeps 9.
  user.expected.push_back({"Previous_ID", [](const RowAccess& row) {
                             const Variant& previous = row.Get("Previous_ID");
                             return previous.IsNull() || previous.IsEmpty() ? row.Get("nID") : previous;
                           }});
  run(user);

  CompareTask group = task("tblGroup");
  group.identity = {"tName"};
  group.selfKind = ObjectKind::Group;
  run(group);

  CompareTask members = task("tblGroupMembership");
  members.leftOut = [this](const RowAccess& row) -> std::optional<LeftOut> {
    // A membership with a Null group, or with one LUM's group table does not have, has nothing to
    // be moved to and is left out by design.
    const std::optional<Long> id = IdOf(row.Get("nGroupID"));
    if (!id || groupsMap_.Lum(*id) == nullptr) return LeftOut::MembershipWithoutGroup;
    return std::nullopt;
  };
  run(members);

  CompareTask attachments = task("tblAttachments");
  attachments.identity = {"nID", "tFileName"};
  attachments.leftOut = builtInOwner("nID");
  run(attachments);

  CompareTask history = task("tblRevisionHistory");
  // An entry is known by what it says, not by its number: entries whose number Kelvra's own history
  // uses take numbers of their own.
  history.skip = {"nID"};
  history.leftOut = builtInOwner("nRecordID");
  history.hideValues = true;  // old and new values of any user field, passwords among them
  run(history);

  // The users database's other tables: Kelvra's own rows only.
  for (const std::string& table : ListTables(kelvra)) {
    // Tables compared above are passed over, or they would be reported a second time, now without
    // their LUM side.
    if (IsMigrationTable(table) || IsCounterTable(table) || done.count(FoldCase(table)) != 0) continue;
    CompareTask s = task(table);
    // Without a LUM connection the task checks Kelvra's rows against the baseline.
    s.lum = nullptr;
    run(s);
  }
}

// ----- Projects -------------------------------------------------------------------------------------

void Reconciliation::Settings() {
  // Compares settings by nID without CompareTable, because the IDs are the same on both sides and
  // LUM's value replaces Kelvra's. Findings name the setting but not its value.
  const std::string db = licenses_->DatabaseName();
  run::VerifiedTable t;
  t.scope = "projects";
  t.database = db;
  t.table = "tblSettings";
  Guarded(db + ".tblSettings", t, [&] {
    // LUM's values by nID (a setting may hold a password: its value is never shown).
    std::map<Long, std::string> lum;
    if (lumLicenses_) {
      TableRows rows(lumLicenses_->GetConnection(1), "tblSettings");
      const int id = rows.Find("nID");
      const int value = rows.Find("tValue");
      while (rows.Next()) {
        ++t.lumRows;
        lum[LongOf(rows.Row()[static_cast<std::size_t>(id)])] =
            ToText(rows.Row()[static_cast<std::size_t>(value)]);
      }
    }
    const BaselineTable* own = BaselineOf(db, "tblSettings");
    TableRows rows(licenses_->GetConnection(1), "tblSettings");
    const int id = rows.Find("nID");
    const int value = rows.Find("tValue");
    std::optional<RowDigester> digester;
    // Made from the baseline's columns and the table's present ones, so that today's rows can be
    // keyed and digested for comparison with the recorded ones. It exists when own does, and the
    // uses below are under that condition.
    if (own != nullptr) digester.emplace(own->columns, own->keyColumns, rows.Columns());
    std::set<Long> kelvraIds;
    std::set<std::string> seen;
    while (rows.Next()) {
      ++t.kelvraRows;
      const Long nID = LongOf(rows.Row()[static_cast<std::size_t>(id)]);
      kelvraIds.insert(nID);
      const std::string key = fmt::format("nID={}", nID);
      bool isOwn = false;
      bool changed = false;
      if (own != nullptr) {
        const auto found = own->rows.find(digester->KeyOf(rows.Row()));
        isOwn = found != own->rows.end();
        if (isOwn) {
          seen.insert(found->first);
          changed = !(digester->DigestOf(rows.Row()) == found->second);
        }
      }
      const auto l = lum.find(nID);
      // LUM's value is judged first. If setting 5 was "a" at the baseline and is "b" now, that is
      // correct when LUM has "b" and counts as a change of Kelvra's own row when LUM has no
      // setting 5. A setting in neither LUM nor the baseline is unexplained; without a baseline
      // that cannot be said, and nothing is counted.
      if (l != lum.end()) {
        ++t.compared;
        if (ToText(rows.Row()[static_cast<std::size_t>(value)]) != l->second) {
          ++t.differing;
          // The limit holds for the listed examples; the counts go on beyond it.
          if (t.first.size() < run::RunReport::kDetailedRows) {
            t.first.push_back({key, "tValue differs from LUM's value (the values are not shown)"});
          }
        }
      } else if (own != nullptr && !isOwn) {
        ++t.unexplained;
        if (t.first.size() < run::RunReport::kDetailedRows)
          t.first.push_back({key, "a setting Kelvra did not have"});
      } else if (changed) {
        ++t.ownChanged;
        if (t.first.size() < run::RunReport::kDetailedRows) {
          t.first.push_back({key, "Kelvra's own setting changed although LUM has no setting of its nID"});
        }
      }
    }
    if (own != nullptr) {
      // Baseline keys that no present row matched are settings that have gone since.
      for (const auto& [k, d] : own->rows) {
        if (seen.count(k) != 0) continue;
        ++t.ownVanished;
        if (t.first.size() < run::RunReport::kDetailedRows)
          t.first.push_back({k, "Kelvra's own setting is gone"});
      }
    }
    std::int64_t lacking = 0;
    // Settings are updated but not added: with LUM's 1, 2 and 3 against Kelvra's 1 and 2, setting
    // 3 is counted as left out by design.
    for (const auto& [nID, text] : lum) lacking += kelvraIds.count(nID) == 0 ? 1 : 0;
    if (lacking > 0) {
      t.leftOut += lacking;
      t.leftOutBy.emplace_back(std::string(Rule(LeftOut::SettingKelvraLacks).name), lacking);
    }
  });
  Add(std::move(t));
}

// Checks the registered projects, their access rights and their data stores. Project rows are not
// compared column by column with LUM, as the project creator makes them; the first part checks
// Kelvra's own rows and then goes through the pairings of projectsMap_.
void Reconciliation::ProjectRegistry() {
  const std::string db = licenses_->DatabaseName();
  const ado::ConnectionPtr kelvra = licenses_->GetConnection(1);
  const MapFor maps = [this](ObjectKind kind, const RowAccess&, bool) { return ServerMap(kind); };
  // True when the project is new since the baseline and some LUM project is paired with it as
  // created. A new project that no LUM project explains fails the second test, so its rows are not
  // excused as made by design.
  auto createdProject = [this](const Variant& id) {
    const KelvraObject* k = projectsMap_.Kelvra(LongOf(id));
    if (k == nullptr || k->own) return false;
    for (const auto& [lumId, o] : projectsMap_.lum) {
      if (o.counterpart && *o.counterpart == LongOf(id) && o.how == Pairing::Created) return true;
    }
    return false;
  };

  // The projects: each migratable LUM project has its Kelvra project; one made by the licenses step
  // is based on the LUM project's base project, with its template.
  run::VerifiedTable projects;
  projects.scope = "projects";
  projects.database = db;
  projects.table = "tblProjects";
  Guarded(db + ".tblProjects", projects, [&] {
    CompareTask own;
    own.scope = "projects";
    own.database = db;
    own.table = "tblProjects";
    own.kind = DatabaseKind::Licenses;
    own.kelvra = kelvra;
    own.baseline = BaselineOf(db, "tblProjects");
    own.baselineKnown = KnowsOwnRows(db);
    own.maps = maps;
    own.madeByDesign = [&](const RowAccess& row) { return createdProject(row.Get("nID")); };
    // Checks Kelvra's side and fills the table entry; the loop below adds the LUM side's counts to
    // the same entry.
    CompareTable(own, projects);
    auto note = [&](std::string key, std::string text) {
      if (projects.first.size() < run::RunReport::kDetailedRows)
        projects.first.push_back({std::move(key), std::move(text)});
    };
    std::map<std::string, std::int64_t> leftOutBy;
    for (const auto& [lumId, o] : projectsMap_.lum) {
      ++projects.lumRows;
      const std::string key = fmt::format("nID={} ('{}')", lumId, o.name);
      if (o.how == Pairing::LeftOut) {
        ++projects.leftOut;
        ++leftOutBy[std::string(Rule(*o.rule).name)];
        // A refused project that a later run created all the same.
        if (o.rule == LeftOut::ProjectRefused) {
          for (const auto& [kid, k] : projectsMap_.kelvra) {
            if (!k.own && NameKey(k.name) == NameKey(o.name)) {
              ++projects.unexplained;
              note(key, fmt::format(
                            "the Kelvra project {} '{}' exists although the LUM project's base project ID {} "
                            "names no project Kelvra had",
                            kid, k.name, lumProjects_[lumId].second));
            }
          }
        }
        continue;
      }
      ++projects.compared;
      // Projects left out by design were dealt with above, so a missing counterpart here means a
      // project that should have arrived did not.
      if (!o.counterpart) {
        ++projects.missing;
        note(key, "the LUM project has no Kelvra project");
        continue;
      }
      // A matched project keeps the base and template it had; the checks below hold for projects
      // the migration made.
      if (o.how != Pairing::Created) continue;
      const ServerProjectPtr kp =
          kelvraProjects_.HasProject(*o.counterpart) ? kelvraProjects_.Item(*o.counterpart) : nullptr;
      const Long lumBase = lumProjects_[lumId].second;
      // Base IDs are compared as they are, without pairing, because LUM's base ID names a Kelvra
      // project directly: base 5 in LUM against a created project based on 7 is a wrong reference.
      if (kp && kp->BaseProjectID() != lumBase) {
        ++projects.references;
        note(key,
             fmt::format("nBaseProjectID: LUM names Kelvra project {}; the created project {} is based on {}",
                         lumBase, kp->ID(), kp->BaseProjectID()));
      }
      // The template can be checked while the base project still exists; if it has gone, there is
      // nothing to compare with.
      if (kp && kelvraProjects_.HasProject(lumBase) &&
          kp->TemplateID() != kelvraProjects_.Item(lumBase)->TemplateID()) {
        ++projects.differing;
        note(key, fmt::format("nTemplateID differs: the base project's {}, the created project's {}",
                              kelvraProjects_.Item(lumBase)->TemplateID(), kp->TemplateID()));
      }
    }
    for (const auto& [rule, n] : leftOutBy) projects.leftOutBy.emplace_back(rule, n);
  });
  Add(std::move(projects));

  // Access rights: under the Kelvra project of each LUM project, users and groups re-pointed.
  run::VerifiedTable access;
  CompareTask s;
  s.scope = "projects";
  s.database = db;
  s.table = "tblProjectAccess";
  s.kind = DatabaseKind::Licenses;
  s.lum = lumLicenses_ ? lumLicenses_->GetConnection(1) : nullptr;
  s.kelvra = kelvra;
  s.baseline = BaselineOf(db, "tblProjectAccess");
  s.baselineKnown = KnowsOwnRows(db);
  s.maps = maps;
  Guarded(db + ".tblProjectAccess", access, [&] { CompareTable(s, access); });
  Add(std::move(access));

  // The store registry: the project creator's rows for the projects it made; Kelvra's own otherwise.
  run::VerifiedTable stores;
  // A copy of the access task, so scope, connection, maps and the baseline flag carry over and the
  // lines below change the rest.
  CompareTask r = s;
  r.table = "tblProjectDataStores";
  r.lum = nullptr;
  r.baseline = BaselineOf(db, "tblProjectDataStores");
  r.madeByDesign = [&](const RowAccess& row) { return createdProject(row.Get("nProjectID")); };
  Guarded(db + ".tblProjectDataStores", stores, [&] { CompareTable(r, stores); });
  Add(std::move(stores));
}

// A table whose Kelvra rows a migration may have set aside as <table>_KelvraOrig: the table must then
// hold LUM's rows only, and the set-aside copy exactly Kelvra's own.
void Reconciliation::CompareWithSetAside(CompareTask task, const std::string& ownDatabase) {
  // Compares the table and, when a set-aside copy exists, that copy as a second entry in the
  // report.
  const std::string label = task.database + "." + task.table;
  const std::string setAside = task.table + std::string(kKelvraOrigSuffix);
  // A catalog, where the caller has one, spares a query per table; the web views scope passes
  // none.
  const bool replaced = task.kelvra && (task.kelvraCatalog ? task.kelvraCatalog->Has(setAside)
                                                           : HasTable(task.kelvra, setAside));
  task.replaced = replaced;
  run::VerifiedTable t;
  Guarded(label, t, [&] { CompareTable(task, t); });
  if (t.table.empty()) {
    t.scope = task.scope;
    t.project = task.project;
    t.database = task.database;
    t.table = task.table;
  }
  Add(std::move(t));
  if (!replaced) return;
  // Starts from the same task but drops the LUM side and reads the set-aside table.
  CompareTask aside = task;
  aside.lum = nullptr;
  aside.kelvraTable = setAside;
  aside.replaced = false;
  // The rows were recorded under the table's original name, so the baseline is asked for that name
  // and not for the set-aside one.
  aside.baseline = BaselineOf(ownDatabase, task.table);
  aside.baselineKnown = task.baselineKnown;
  // Nothing a migration made belongs in the copy, so no row is excused there.
  aside.madeByDesign = nullptr;
  run::VerifiedTable a;
  Guarded(task.database + "." + setAside, a, [&] { CompareTable(aside, a); });
  if (a.table.empty()) {
    a.scope = task.scope;
    a.project = task.project;
    a.database = task.database;
    a.table = setAside;
  }
  Add(std::move(a));
}

// Needs both sides' definitions open, which Projects has checked. The maps of the definition kinds
// are built before the first table, because the tables refer to one another's objects.
void Reconciliation::ProjectDefinitions(Project& p) {
  std::vector<ObjectKind> kinds;
  for (const schema::ObjectTable& t : schema::ObjectTables()) {
    if (t.database == DatabaseKind::ProjectDefinitions) kinds.push_back(t.kind);
  }
  BuildDefinitionKinds(p, kinds);
  const std::string db = p.kelvraDefs->DatabaseName();
  const ado::ConnectionPtr lum = p.lumDefs->GetConnection(1);
  const ado::ConnectionPtr kelvra = p.kelvraDefs->GetConnection(1);
  // The tasks point to these two catalogs, so they have to live as long as the loop below.
  TableCatalog lumCatalog(lum);
  TableCatalog kelvraCatalog(kelvra);
  const bool known = hasBaseline_ &&
                     (p.created ? !p.ownDefinitionsDatabase.empty() : KnowsOwnRows(p.ownDefinitionsDatabase));
  const MapFor maps = ProjectMaps(p);

  // The choice lists, and those left alone (not editable), by their tables' names.
  std::set<std::string> choiceTables;
  std::set<std::string> notEditable;
  const KindMap& lists = p.kinds.at(ObjectKind::ChoiceList);
  for (const auto& [id, o] : lists.lum) {
    choiceTables.insert(FoldCase(o.name));
    if (o.rule == LeftOut::ChoiceListNotEditable) notEditable.insert(FoldCase(o.name));
  }
  std::set<std::string> tables;
  std::map<std::string, std::string> names;
  // The folded names put the tables of both sides into one sorted set, so "tblTabs" and "TBLTABS"
  // are visited once. The spelling met first is used, which is LUM's where it has the table.
  for (const TableCatalog* c : {&lumCatalog, &kelvraCatalog}) {
    for (const std::string& t : c->Tables()) {
      if (IsMigrationTable(t) || IsCounterTable(t)) continue;
      if (tables.insert(FoldCase(t)).second) names[FoldCase(t)] = t;
    }
  }
  // A table that was there at the baseline and is gone from both sides would otherwise not be
  // visited, and its lost rows would go unnoticed.
  for (const std::string& t : baseline_.TablesOf(p.ownDefinitionsDatabase)) {
    if (IsMigrationTable(t) || IsCounterTable(t)) continue;
    if (tables.insert(FoldCase(t)).second) names[FoldCase(t)] = t;
  }
  for (const std::string& key : tables) {
    const std::string& table = names[key];
    CompareTask s;
    s.scope = "projects";
    s.project = p.kelvra->Name();
    s.database = db;
    s.table = table;
    s.kind = DatabaseKind::ProjectDefinitions;
    // A table LUM does not have is compared with the baseline alone.
    s.lum = lumCatalog.Has(table) ? lum : nullptr;
    s.kelvra = kelvra;
    s.lumCatalog = &lumCatalog;
    s.kelvraCatalog = &kelvraCatalog;
    s.baseline = BaselineOf(p.ownDefinitionsDatabase, table);
    s.baselineKnown = known;
    s.maps = maps;
    if (const DefinitionTable* d = FindDefinitionTable(table)) {
      s.identity = d->identity;
      s.skip = d->skip;
      s.selfKind = d->self;
    } else {
      // A choice list's table (or another one the schema does not know): rows by their key.
      s.identity = s.lum ? lumCatalog.Keys(table) : std::vector<std::string>{};
      // A choice list that cannot be edited is Kelvra's own affair: its LUM rows are left out one
      // and all.
      if (notEditable.count(key) != 0) {
        s.leftOut = [](const RowAccess&) -> std::optional<LeftOut> { return LeftOut::ChoiceListNotEditable; };
      }
    }
    if (EqualsNoCase(table, "tblTabs")) {
      // Tabs without a sub-form name take their tab name before the export.
      s.expected.push_back({"tSubFormName", [](const RowAccess& row) {
                              // Null and empty text are treated alike: a tab called "Details"
                              // without a sub-form name is expected to have "Details" as its
                              // sub-form name.
                              const Variant& sub = row.Get("tSubFormName");
                              if (sub.IsNull() || (sub.IsString() && sub.Str().empty()))
                                return row.Get("tTabName");
                              return sub;
                            }});
    } else if (EqualsNoCase(table, "tblImport_ImpRule")) {
      // Migrated import rules without an import source get source 1.
      s.expected.push_back({"nImportSrc", [](const RowAccess& row) {
                              const Variant& source = row.Get("nImportSrc");
                              // Rule 12 without a source is expected to have 1; a rule numbered 0
                              // or below keeps its missing source.
                              if ((source.IsNull() || source.IsEmpty()) && LongOf(row.Get("nID")) > 0)
                                return Variant(1);
                              return source;
                            }});
    }
    CompareWithSetAside(std::move(s), p.ownDefinitionsDatabase);
  }
}

// Compares the record tables by the keys LUM's tables have, since records keep their IDs. Needs
// both LUM stores open.
void Reconciliation::ProjectData(Project& p) {
  const std::string db = p.kelvraData->DatabaseName();
  const ado::ConnectionPtr lum = p.lumData->GetConnection(1);
  const ado::ConnectionPtr kelvra = p.kelvraData->GetConnection(1);
  TableCatalog lumCatalog(lum);
  TableCatalog kelvraCatalog(kelvra);
  // A created project's record tables were empty at the start, so its own rows are known even
  // though the baseline has no table for them: known together with a null baseline means there
  // were none.
  const bool known = hasBaseline_ && (p.created || KnowsOwnRows(p.ownDataDatabase));
  const MapFor maps = ProjectMaps(p);
  // ProjectDefinitions has normally built both kinds already, and then this does nothing. It may
  // come after ProjectMaps, whose callback looks the kinds up when called.
  BuildDefinitionKinds(p, {ObjectKind::ServiceLevel, ObjectKind::MailIntegration});

  // The record columns that hold user and group IDs, as LUM's field definitions say.
  std::vector<schema::Reference> recordReferences;
  if (p.lumDefs && HasTable(p.lumDefs->GetConnection(1), "tblDtsFields")) {
    TableRows fields(p.lumDefs->GetConnection(1), "tblDtsFields");
    const int table = fields.Find("tTableName");
    const int column = fields.Find("tColumnName");
    const int lookup = fields.Find("tLookupTableName");
    const int type = fields.Find("nFieldType");
    const int store = fields.Find("nDataStoreType");
    // If one of the needed columns is missing, no field is read and the record columns get no
    // further references.
    while (table >= 0 && column >= 0 && lookup >= 0 && type >= 0 && store >= 0 && fields.Next()) {
      const auto& row = fields.Row();
      if (!EqualsNoCase(ToText(row[static_cast<std::size_t>(table)]), "tblDts")) continue;
      if (LongOf(row[static_cast<std::size_t>(type)]) != 103 ||
          LongOf(row[static_cast<std::size_t>(store)]) != 32)
        continue;
      const std::string lookupTable = ToText(row[static_cast<std::size_t>(lookup)]);
      const std::string name = ToText(row[static_cast<std::size_t>(column)]);
      if (name.empty()) continue;
      // The lookup table tells whose IDs the column holds. With LUM user 25 paired with Kelvra
      // user 10025, a record holding 25 in LUM and 10025 in Kelvra gives "=10025" on both sides
      // and is equal; as plain values the two would differ.
      if (EqualsNoCase(lookupTable, "tblUser")) {
        recordReferences.push_back(
            {DatabaseKind::ProjectData, "tblDts", name, ObjectKind::User, schema::Holding::FieldDefinition});
      } else if (EqualsNoCase(lookupTable, "tblGroup")) {
        recordReferences.push_back(
            {DatabaseKind::ProjectData, "tblDts", name, ObjectKind::Group, schema::Holding::FieldDefinition});
      }
    }
  }

  std::set<std::string> tables;
  std::map<std::string, std::string> names;
  for (const TableCatalog* c : {&lumCatalog, &kelvraCatalog}) {
    for (const std::string& t : c->Tables()) {
      if (IsMigrationTable(t) || IsCounterTable(t)) continue;
      if (tables.insert(FoldCase(t)).second) names[FoldCase(t)] = t;
    }
  }
  for (const std::string& key : tables) {
    const std::string& table = names[key];
    CompareTask s;
    s.scope = "projects";
    s.project = p.kelvra->Name();
    s.database = db;
    s.table = table;
    s.kind = DatabaseKind::ProjectData;
    s.lum = lumCatalog.Has(table) ? lum : nullptr;
    s.kelvra = kelvra;
    s.lumCatalog = &lumCatalog;
    s.kelvraCatalog = &kelvraCatalog;
    s.baseline = p.created ? nullptr : BaselineOf(p.ownDataDatabase, table);
    s.baselineKnown = known;
    s.maps = maps;
    s.identity = s.lum ? lumCatalog.Keys(table) : std::vector<std::string>{};
    if (EqualsNoCase(table, "tblDts")) s.moreReferences = recordReferences;
    if (EqualsNoCase(table, "tblRevisionHistory")) s.hideValues = true;
    // A created project has no record tables in the baseline, so the set-aside check is given no
    // database.
    CompareWithSetAside(std::move(s), p.created ? std::string() : p.ownDataDatabase);
  }
}

// Kelvra's own rows of a project no LUM project went to: every table as it was.
void Reconciliation::OwnRowsOnly(const std::string& scope, const std::string& project,
                                 const DataStorePtr& store, DatabaseKind kind, const std::string& ownDatabase,
                                 bool created) {
  // The tasks here have no LUM side and no maps. Projects also comes here when a paired project's
  // LUM databases cannot be opened, so that Kelvra's rows are still checked.
  const std::string db = store->DatabaseName();
  const ado::ConnectionPtr kelvra = store->GetConnection(1);
  TableCatalog catalog(kelvra);
  // For a created project the definitions are known when its base project's were recorded, and the
  // record tables are known anyway, because they started empty.
  const bool known = hasBaseline_ && (created ? !ownDatabase.empty() || kind == DatabaseKind::ProjectData
                                              : KnowsOwnRows(ownDatabase));
  for (const std::string& table : catalog.Tables()) {
    if (IsMigrationTable(table) || IsCounterTable(table)) continue;
    CompareTask s;
    s.scope = scope;
    s.project = project;
    s.database = db;
    s.table = table;
    s.kind = kind;
    s.kelvra = kelvra;
    s.kelvraCatalog = &catalog;
    s.baseline = BaselineOf(ownDatabase, table);
    s.baselineKnown = known;
    CompareWithSetAside(std::move(s), ownDatabase);
  }
}

// The authentication of the migrated users: its counterpart in the definitions of the migrated
// projects (the first that has it), which re-number the authentications.
void Reconciliation::Authentications() {
  // Has to run after the projects, which leave their authentication maps behind for it.
  run::VerifiedTable t;
  t.scope = "projects";
  t.database = users_->DatabaseName();
  t.table = "tblUser (nAuthentication)";
  Guarded(t.database + ".tblUser", t, [&] {
    std::vector<Project*> migrated;
    for (auto& p : projects_) {
      if (p->lumId && p->kinds.count(ObjectKind::Authentication) != 0) migrated.push_back(p.get());
    }
    // Without a migrated project or the LUM users there is nothing to resolve through; the entry
    // is still added, with no rows counted.
    if (migrated.empty() || !lumUsers_) return;
    auto note = [&](std::string key, std::string text) {
      if (t.first.size() < run::RunReport::kDetailedRows)
        t.first.push_back({std::move(key), std::move(text)});
    };
    // The login's Kelvra user and its authentication.
    std::unordered_map<Long, Variant> kelvraAuthentication;
    {
      // Read beforehand and keyed by Kelvra user ID, because the loop below goes through LUM's
      // users and reaches Kelvra's by their counterpart.
      TableRows rows(users_->GetConnection(1), "tblUser");
      const int id = rows.Find("nID");
      const int auth = rows.Find("nAuthentication");
      while (id >= 0 && auth >= 0 && rows.Next()) {
        kelvraAuthentication[LongOf(rows.Row()[static_cast<std::size_t>(id)])] =
            rows.Row()[static_cast<std::size_t>(auth)];
      }
    }
    TableRows rows(lumUsers_->GetConnection(1), "tblUser");
    const int id = rows.Find("nID");
    const int auth = rows.Find("nAuthentication");
    const int login = rows.Find("tLoginName");
    while (id >= 0 && auth >= 0 && rows.Next()) {
      ++t.lumRows;
      const Long lumId = LongOf(rows.Row()[static_cast<std::size_t>(id)]);
      const LumObject* user = usersMap_.Lum(lumId);
      if (user == nullptr || user->rule == LeftOut::BuiltInUser) {
        ++t.leftOut;
        continue;
      }
      ++t.compared;
      if (!user->counterpart) continue;  // a missing user is the users' reconciliation's to report
      const Variant& lumAuth = rows.Row()[static_cast<std::size_t>(auth)];
      const Variant& kelvraAuth = kelvraAuthentication[*user->counterpart];
      const std::optional<Long> a = IdOf(lumAuth);
      const std::optional<Long> b = IdOf(kelvraAuth);
      // No authentication on either side is agreement.
      if (!a && !b) continue;
      // The project whose LUM definitions hold the authentication named.
      Project* where = migrated.front();
      if (a) {
        // Authentications are kept per project, so the ID is looked for in one project after
        // another. If none has it, the first migrated project stays chosen and its map words the
        // finding.
        for (Project* p : migrated) {
          if (p->kinds.at(ObjectKind::Authentication).Lum(*a) != nullptr) {
            where = p;
            break;
          }
        }
      }
      const KindMap& map = where->kinds.at(ObjectKind::Authentication);
      // "~" stands for Null and equals none of the tokens of a kind map. If LUM's authentication 3
      // became 10003, a user with 3 and 10003 gives "=10003" twice and passes; a Null in Kelvra
      // gives "~" and counts as a wrong reference.
      const std::string lumToken = a ? map.LumToken(*a) : "~";
      const std::string kelvraToken = b ? map.KelvraToken(*b) : "~";
      if (lumToken == kelvraToken) continue;
      ++t.references;
      note(fmt::format("nID={} ('{}', Kelvra {})", lumId,
                       login < 0 ? "" : ToText(rows.Row()[static_cast<std::size_t>(login)]),
                       *user->counterpart),
           fmt::format("nAuthentication: LUM names {} in {}; Kelvra names {}",
                       a ? map.LumText(*a) : "nothing (Null)", where->kelvra->Name(),
                       b ? map.KelvraText(*b) : "nothing (Null)"));
    }
    t.leftOutBy.emplace_back(std::string(Rule(LeftOut::BuiltInUser).name), t.leftOut);
  });
  Add(std::move(t));
}

void Reconciliation::Projects() {
  // Pairs the projects before anything that refers to them, then checks one project at a time and
  // closes its databases, so that few are open at once.
  BuildProjects();
  Settings();
  ProjectRegistry();
  for (auto& p : projects_) {
    if (run::StopRequested()) break;
    // Frees the baseline tables of the project before; no task of it is in use any more.
    baselineCache_.clear();
    OpenProject(*p, true);
    if (p->lumId && p->lumDefs && p->lumData) {
      ProjectDefinitions(*p);
      ProjectData(*p);
      // Only the authentications are needed later (the users' authentication); the project's databases
      // are let go until then.
      for (auto k = p->kinds.begin(); k != p->kinds.end();) {
        // erase gives the next element, so the loop must not step forward by itself after it.
        k = k->first == ObjectKind::Authentication ? std::next(k) : p->kinds.erase(k);
      }
      CloseProject(*p);
    } else {
      OwnRowsOnly("projects", p->kelvra->Name(), p->kelvraDefs, DatabaseKind::ProjectDefinitions,
                  p->ownDefinitionsDatabase, p->created);
      OwnRowsOnly("projects", p->kelvra->Name(), p->kelvraData, DatabaseKind::ProjectData, p->ownDataDatabase,
                  p->created);
      CloseProject(*p);
    }
  }
  baselineCache_.clear();
  Authentications();
}

// ----- Web views ------------------------------------------------------------------------------------

void Reconciliation::WebViews() {
  // The projects have to be paired first, since a view is found through its project's counterpart.
  BuildProjects();
  const std::string db = web_->DatabaseName();
  const ado::ConnectionPtr kelvra = web_->GetConnection(1);
  const ado::ConnectionPtr lum = lumWeb_ ? lumWeb_->GetConnection(1) : nullptr;
  if (!lum) v_.notes.push_back("the LUM web views database " + LumDatabaseName(db) + " is not there");

  // Views pair by their Kelvra project and name (" LUM" appended); each LUM view's project, and each
  // Kelvra view's, tells the definitions its fields, queries and reports resolve through.
  std::unordered_map<Long, Long> lumViewProject;     // LUM view -> LUM project
  std::unordered_map<Long, Long> kelvraViewProject;  // Kelvra view -> Kelvra project
  viewsMap_ = KindMap();
  viewsMap_.kind = ObjectKind::View;
  {
    const OwnRows* ownRows = nullptr;
    std::map<std::pair<Long, std::string>, std::vector<Long>> copies;
    TableRows rows(kelvra, "tblWebViews");
    const OwnRows own(BaselineOf(db, "tblWebViews"), KnowsOwnRows(db), rows.Columns());
    ownRows = &own;
    const int id = rows.Find("nViewID");
    const int project = rows.Find("nProjectID");
    const int name = rows.Find("tViewName");
    std::vector<std::tuple<Long, Long, std::string, bool>> all;
    while (rows.Next()) {
      const Long v = LongOf(rows.Row()[static_cast<std::size_t>(id)]);
      // Without a baseline no view counts as own, so a view of a fitting project and name can be a
      // counterpart.
      const bool isOwn = ownRows->Known() ? ownRows->IsOwn(rows.Row()) : false;
      all.emplace_back(v, LongOf(rows.Row()[static_cast<std::size_t>(project)]),
                       ToText(rows.Row()[static_cast<std::size_t>(name)]), isOwn);
    }
    // Ordered by view ID, which makes the pairing of views with equal names the same in each run.
    std::sort(all.begin(), all.end());
    for (const auto& [v, proj, text, isOwn] : all) {
      viewsMap_.kelvra[v] = {text, isOwn, std::nullopt};
      kelvraViewProject[v] = proj;
      if (!isOwn) copies[{proj, NameKey(text)}].push_back(v);
    }
    std::map<std::pair<Long, std::string>, std::size_t> used;
    if (lum) {
      TableRows lumRows(lum, "tblWebViews");
      const int lid = lumRows.Find("nViewID");
      const int lproject = lumRows.Find("nProjectID");
      const int lname = lumRows.Find("tViewName");
      std::vector<std::tuple<Long, Long, std::string>> lumAll;
      while (lumRows.Next()) {
        lumAll.emplace_back(LongOf(lumRows.Row()[static_cast<std::size_t>(lid)]),
                            LongOf(lumRows.Row()[static_cast<std::size_t>(lproject)]),
                            ToText(lumRows.Row()[static_cast<std::size_t>(lname)]));
      }
      std::sort(lumAll.begin(), lumAll.end());
      for (const auto& [v, proj, text] : lumAll) {
        lumViewProject[v] = proj;
        LumObject& o = viewsMap_.lum[v];
        o.name = text;
        const LumObject* lp = projectsMap_.Lum(proj);
        // A view goes the way of its project. If the project is left out, the view takes over its
        // rule; if the project was refused or is unknown, the rule is that it has no counterpart.
        if (lp == nullptr || !lp->counterpart || lp->rule) {
          o.how = Pairing::LeftOut;
          o.rule = lp != nullptr && lp->rule ? *lp->rule : LeftOut::ProjectWithoutCounterpart;
          continue;
        }
        // LUM view "Main" of a project that became 10004 is looked for in project 10004 under the
        // key of "Main LUM".
        const std::pair<Long, std::string> key{*lp->counterpart, NameKey(text + " LUM")};
        const auto c = copies.find(key);
        if (c == copies.end() || c->second.empty()) {
          o.how = Pairing::Refused;
          o.note = "no Kelvra view of its project and name";
          continue;
        }
        // Views with the same key take the copies in turn. With copies 10001 and 10002, the first
        // LUM view gets 10001 and the second 10002; a third gets 10002 again, as the index stops
        // at the last copy.
        std::size_t& next = used[key];
        o.how = Pairing::Created;
        o.counterpart = c->second[std::min(next, c->second.size() - 1)];
        if (next < c->second.size()) ++next;
      }
    }
    // Copies that no LUM view took are marked as doubles of the first. With one LUM view and
    // copies 10001 and 10002, 10002 becomes a copy of 10001. Where no LUM view had the key,
    // nothing is marked.
    for (const auto& [key, ids] : copies) {
      const auto u = used.find(key);
      if (u == used.end() || u->second == 0) continue;
      for (std::size_t i = u->second; i < ids.size(); ++i) viewsMap_.kelvra[ids[i]].copyOf = ids[0];
    }
  }
  Collect(viewsMap_, "");

  // The definitions of the projects that views name.
  const std::vector<ObjectKind> viewKinds = {ObjectKind::Field, ObjectKind::Tab,    ObjectKind::Query,
                                             ObjectKind::Sort,  ObjectKind::Layout, ObjectKind::Report};
  // The finished kind maps hold no connection and no baseline pointer, so they can be used below
  // after the project's databases are closed and the cache is emptied.
  for (auto& p : projects_) {
    if (!p->lumId) continue;
    baselineCache_.clear();
    OpenProject(*p, true);
    if (p->lumDefs) BuildDefinitionKinds(*p, viewKinds);
    CloseProject(*p);
  }
  baselineCache_.clear();
  // One web views database serves many projects, so the row's nViewID leads to its project, on the
  // LUM side by LUM's view table and on the other by Kelvra's. A view or project that cannot be
  // found gives no map.
  const MapFor maps = [&, this](ObjectKind kind, const RowAccess& row, bool lumSide) -> const KindMap* {
    if (const KindMap* m = ServerMap(kind)) return m;
    const Long view = LongOf(row.Get("nViewID"));
    Project* p = nullptr;
    if (lumSide) {
      const auto found = lumViewProject.find(view);
      if (found != lumViewProject.end()) p = ProjectOfLumId(found->second);
    } else {
      const auto found = kelvraViewProject.find(view);
      if (found != kelvraViewProject.end()) p = ProjectByKelvraId(found->second);
    }
    if (p == nullptr) return nullptr;
    const auto k = p->kinds.find(kind);
    return k == p->kinds.end() ? nullptr : &k->second;
  };

  // The web-server settings every migrated view takes from Kelvra's view 1.
  std::map<std::string, Variant> view1;
  {
    TableRows rows(kelvra, "tblWebViews");
    const int id = rows.Find("nViewID");
    while (rows.Next()) {
      if (LongOf(rows.Row()[static_cast<std::size_t>(id)]) != 1) continue;
      for (std::size_t i = 0; i < rows.Columns().size(); ++i)
        view1[FoldCase(rows.Columns()[i].name)] = rows.Row()[i];
    }
  }
  // The returned functions carry their own copy of view 1's values, so they do not depend on the
  // local map. A column view 1 does not have gives an empty text.
  auto fromView1 = [view1](const std::string& column) {
    return [view1, column](const RowAccess&) {
      const auto found = view1.find(FoldCase(column));
      return Variant(found == view1.end() ? std::string() : ToText(found->second));
    };
  };

  std::set<std::string> done;
  for (const std::string& table :
       {std::string("tblWebViews"), std::string("tblView"), std::string("tblFieldAttribute"),
        std::string("tblQuery"), std::string("tblSort"), std::string("tblLayout"), std::string("tblReport"),
        std::string("tblViewGroupAccess"), std::string("tblWebViewAttribute")}) {
    done.insert(FoldCase(table));
    CompareTask s;
    s.scope = "webviews";
    s.database = db;
    s.table = table;
    s.kind = DatabaseKind::WebViews;
    s.lum = lum && HasTable(lum, table) ? lum : nullptr;
    s.kelvra = kelvra;
    s.baseline = BaselineOf(db, table);
    s.baselineKnown = KnowsOwnRows(db);
    s.maps = maps;
    if (table == "tblWebViews") {
      // The name is part of the identity, and the " LUM" that the migration appends is supplied by
      // the expected value below, so "Main" and "Main LUM" meet.
      s.identity = {"nProjectID", "tViewName"};
      s.selfKind = ObjectKind::View;
      s.expected.push_back(
          {"tViewName", [](const RowAccess& row) { return Variant(ToText(row.Get("tViewName")) + " LUM"); }});
      for (const char* column :
           {"tFileLocation", "tAlias", "tWebServer", "tVdPath", "tURL", "tAnonUser", "tAnonPwd"}) {
        s.expected.push_back({column, fromView1(column)});
      }
      // Takes view 1's tFileLocation, not the column of its own name.
      s.expected.push_back({"tLastFileLocation", fromView1("tFileLocation")});
      // The row names its own project.
      s.maps = [&, this](ObjectKind kind, const RowAccess& row, bool lumSide) -> const KindMap* {
        if (const KindMap* m = ServerMap(kind)) return m;
        return maps(kind, row, lumSide);
      };
    }
    CompareWithSetAside(std::move(s), db);
  }
  // What is left in the database has no LUM side and is checked against the baseline.
  for (const std::string& table : ListTables(kelvra)) {
    if (IsMigrationTable(table) || IsCounterTable(table) || done.count(FoldCase(table)) != 0) continue;
    CompareTask s;
    s.scope = "webviews";
    s.database = db;
    s.table = table;
    s.kind = DatabaseKind::WebViews;
    s.kelvra = kelvra;
    s.baseline = BaselineOf(db, table);
    s.baselineKnown = KnowsOwnRows(db);
    CompareWithSetAside(std::move(s), db);
  }
}

void Reconciliation::Run(const std::vector<Scope>& scopes) {
  const auto started = std::chrono::steady_clock::now();
  // Set before the work, so a run that breaks off still counts as done and v_.why says what
  // happened.
  v_.done = true;
  for (Scope s : scopes) {
    if (std::find(v_.scopes.begin(), v_.scopes.end(), ScopeName(s)) == v_.scopes.end())
      v_.scopes.push_back(ScopeName(s));
  }
  std::string why;
  hasBaseline_ = baseline_.Open(Baseline::PathIn(folder_), why);
  v_.hasBaseline = hasBaseline_;
  if (hasBaseline_) {
    v_.baseline = baseline_.Path().string() + " (taken " + baseline_.Taken() + ")";
  } else {
    v_.baseline = why;
    v_.notes.push_back(
        "without a baseline Kelvra's own rows cannot be told from migrated ones: changed Kelvra rows, "
        "rows added under Kelvra's objects and rows that arrived twice are not reported, and Kelvra "
        "objects numbered below 10000 count as Kelvra's own");
  }
  // Catches what happens outside a table's comparison, such as a failed pairing. It ends the
  // remaining scopes, while an error inside Guarded costs one table.
  try {
    for (Scope s : scopes) {
      if (run::StopRequested()) {
        v_.notes.push_back("a stop was requested: the reconciliation did not finish");
        break;
      }
      switch (s) {
        case Scope::Users:
          Users();
          break;
        case Scope::Projects:
          Projects();
          break;
        case Scope::WebViews:
          WebViews();
          break;
      }
    }
  } catch (...) {
    const ErrorInfo info = ReportCaught(".Reconcile");
    v_.why = info.description.empty() ? "the reconciliation failed" : info.description;
  }
  // Has a try of its own and runs after a failure too, so the pairings collected up to then still
  // reach the report folder.
  try {
    WriteIdMaps();
  } catch (...) {
    ReportCaught(".Reconcile (ID maps)");
  }
  // Closes what an exception left open; CloseProject has emptied the pointers of projects that
  // were finished.
  for (auto& p : projects_) {
    for (const DataStorePtr& s : {p->lumDefs, p->lumData}) {
      if (s) s->Close(4);
    }
  }
  for (const DataStorePtr& s : {lumLicenses_, lumUsers_, lumWeb_}) {
    if (s) s->Close(4);
  }
  v_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// These names go into the report and match the scope texts the tasks carry, so the two have to be
// changed together.
const char* ScopeName(Scope scope) {
  switch (scope) {
    case Scope::Users:
      return "users";
    case Scope::Projects:
      return "projects";
    case Scope::WebViews:
      return "webviews";
  }
  return "";
}

// Gives the baseline's path, or an empty path when there is none and none can be taken. Must be
// called before the first migration writes. Errors are reported and not passed on.
std::filesystem::path EnsureBaseline(ServerSession& session, const std::filesystem::path& reportFolder) {
  const std::filesystem::path path = Baseline::PathIn(reportFolder);
  try {
    std::error_code ec;
    // An existing baseline is kept as it is: taking it anew after a migration would record
    // migrated rows as Kelvra's own.
    if (std::filesystem::exists(path, ec)) return path;
    // Too late for a baseline once a migration has written, for the same reason; the run then goes
    // without one.
    if (const std::optional<std::string> trace = EarlierMigrationTrace(session)) {
      ReportInfo(
          "No baseline of Kelvra's own rows is taken: a migration has written into this installation already "
          "(" +
              *trace + "); the reconciliation cannot tell Kelvra's own rows from migrated ones",
          1);
      return {};
    }
    const auto started = std::chrono::steady_clock::now();
    Baseline::Take(session, path);
    ReportInfo(fmt::format("The baseline of Kelvra's own rows was taken in {:.2f} s: {}",
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                           path.string()),
               1);
    return path;
  } catch (...) {
    ReportCaught(".TakeBaseline");
    return {};
  }
}

void Reconcile(ServerSession& session, const std::vector<Scope>& scopes,
               const std::filesystem::path& reportFolder, run::RunReport& report) {
  // The object lives for this one call; the results stay behind in the report and in the ID map
  // files.
  Reconciliation(session, reportFolder, report).Run(scopes);
}

}  // namespace tw::verify
