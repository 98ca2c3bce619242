/*
 * Tests whether an installation has what the chosen migrations need, and answers with a table on
 * the console, a JSON report and an exit code. RunCheck builds one Check, whose Run() goes from
 * the folders to the logon, the project plans, the databases, the free space and the run lock.
 * Findings become rows, and the rows marked as problems decide the verdict. The steps hand results
 * on through members: Contents() fills planned_, CollectNeeds() turns it into needs_, Databases()
 * sums lumBytes_, and Space() reads all three, so their order matters.
 */
#include "shell/preflight.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_config.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "core/text.h"
#include "migration/created_projects.h"
#include "migration/migration_steps.h"
#include "migration/project_list.h"
#include "migration/project_plan.h"
#include "migration/users_migration.h"
#include "migration/webviews_migration.h"
#include "platform/dbserver/embedded_server.h"
#include "shell/components_adapter.h"
#include "support/run_lock.h"

namespace tw::preflight {

namespace fs = std::filesystem;
namespace mig = basLUMToKelvra;
using nlohmann::json;

// Counts the blocks an unprivileged process may still use (f_bavail) in units of f_frsize:
// 1,000,000 blocks of 4096 bytes give 4,096,000,000 bytes. Both factors are widened first, so the
// product is formed in at least 64 bits. On nullopt, as for a folder that does not exist, Space()
// writes an "unknown" row, which is no problem.
std::optional<std::uintmax_t> FileSystemFreeSpace(const fs::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(s.f_bavail) * static_cast<std::uintmax_t>(s.f_frsize);
}

namespace {

constexpr const char* kOk = "ok";

// One line of the table (and one item of the JSON report).
struct Row {
  // One of the names listed in kSections in Print(); a row with another name would be sorted
  // behind them all.
  std::string section;
  std::string what;
  // kOk or a short word for the finding. Print() takes its width in bytes, so the columns line up
  // only while the states are plain ASCII.
  std::string state;
  std::string detail;
  // Counts against the verdict: one row with this set turns the exit code from 0 to 3 (a refused
  // logon gives 1 in any case).
  bool problem = false;
  // Further keys of the row's JSON item. WriteJson() sets section, what, state, detail and problem
  // after them, so a key with one of those names would be overwritten.
  json extra = json::object();
};

// The units step by 1024: 1536 bytes give "1.5 kB" and 1,572,864 bytes give "1.5 MB". The unit is
// chosen before rounding, so 1,048,575 bytes still read "1024.0 kB".
std::string Bytes(std::uintmax_t n) {
  if (n < 1024 * 1024) return fmt::format("{:.1f} kB", static_cast<double>(n) / 1024.0);
  if (n < std::uintmax_t{1024} * 1024 * 1024)
    return fmt::format("{:.1f} MB", static_cast<double>(n) / (1024.0 * 1024.0));
  return fmt::format("{:.2f} GB", static_cast<double>(n) / (1024.0 * 1024.0 * 1024.0));
}

// The word for a migration in the JSON report. The console shows basMain::ChoiceName instead, so a
// change of the displayed name does not reach readers of the report.
const char* ScopeName(MenuChoice c) {
  switch (c) {
    case MenuChoice::Users:
      return "users";
    case MenuChoice::Projects:
      return "projects";
    case MenuChoice::WebViews:
      return "webviews";
  }
  return "";
}

// The size of a database file with its write-ahead log.
std::uintmax_t DatabaseBytes(const fs::path& file) {
  // file_size returns the type's largest value on failure, so each result is used only when ec is
  // clear; a missing file or log counts as 0. Committed pages can stay in the log until a
  // checkpoint, which is why it is added: a 10 MB file with a 3 MB log counts as 13 MB.
  std::error_code ec;
  std::uintmax_t n = fs::file_size(file, ec);
  if (ec) n = 0;
  const std::uintmax_t wal = fs::file_size(fs::path(file.string() + "-wal"), ec);
  return n + (ec ? 0 : wal);
}

// A folder that does not exist gives 0. The walk uses the error_code forms, so an error while
// moving on does not throw but ends it with what was summed so far. Linked folders are not entered
// and linked files are not counted.
std::uintmax_t FolderBytes(const fs::path& folder) {
  std::uintmax_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && !it->is_symlink(e)) n += it->file_size(e);
  }
  return n;
}

// True when the file starts as an SQLite database does. Read with plain file access, so that nothing
// is made beside it (SQLite makes its -wal and -shm files whenever it opens a database).
bool LooksLikeDatabase(const fs::path& file, std::string& why) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and the database is
  // then reported as not readable.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = SystemErrorText(errno);
    return false;
  }
  char header[16] = {};
  const ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  if (n == 0) return true;  // an empty file is an empty database to SQLite
  // The signature is 16 bytes including its closing zero byte, hence the explicit length: a
  // string_view made from the literal alone would stop at the zero and hold 15. A shorter file
  // fails on n.
  if (n != 16 || std::string_view(header, 16) != std::string_view("SQLite format 3\0", 16)) {
    why = "the file is no database";
    return false;
  }
  return true;
}

// Asks the system without opening or making anything. access() answers for the process's real user
// ID.
bool Writable(const fs::path& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

// What the migrations need of one database.
struct DatabaseNeed {
  // The spelling of the first migration that named it; later mentions that differ only in case
  // join the same need.
  std::string name;  // as the migrations name it
  bool lum = false;
  // Set as soon as one migration writes the database, and not taken back by a later one that only
  // reads it.
  bool write = false;
  std::string writeWhy;         // why a LUM database is written
  std::vector<std::string> by;  // the migrations, in order
};

// One check, used once: Run() fills the members as it goes and nothing resets them. The
// environment and the request are kept as references and must outlive it.
class Check {
 public:
  // An empty list of migrations in the request means all three, in the order Users, Projects,
  // WebViews.
  Check(basMain::Environment& env, const CheckRequest& request)
      : env_(env),
        console_(env.GetConsole()),
        request_(request),
        migrations_(
            request.migrations.empty()
                ? std::vector<MenuChoice>{MenuChoice::Users, MenuChoice::Projects, MenuChoice::WebViews}
                : request.migrations) {
    // Keeps the first mention of each choice: Projects, Users, Projects becomes Projects, Users.
    // The full list stays in migrations_, because Order() has to see the repeats.
    for (MenuChoice c : migrations_) {
      if (std::find(unique_.begin(), unique_.end(), c) == unique_.end()) unique_.push_back(c);
    }
    started_ = std::chrono::system_clock::now();
  }

  // When Installation() returns false the later steps have no server folder, configuration or
  // server to work with, so only the table is printed. Databases() and Lock() need no session and
  // also run when no logon was tried; Contents() and Space() run only after a successful one. The
  // result is 1 for a refused logon, 3 when there is a problem row, otherwise 0.
  int Run() {
    bool refused = false;
    if (Installation()) {
      loggedOn_ = Logon(refused);
      if (loggedOn_) {
        try {
          Contents();
        } catch (...) {
          // Projects planned before the failure stay in planned_ and are still used by the steps
          // below. This problem row keeps such a half-finished check from ending as ready.
          const ErrorInfo e = ReportCaught(".Check");
          Add("Installation", "Reading the databases", "failed", e.description, true);
        }
      }
      // Has to come after Contents(), whose plans name the project databases, and before Space(),
      // which relies on needs_ and lumBytes_ being filled.
      Databases();
      if (loggedOn_) Space();
      Lock();
    }
    // The rows hold text and numbers only, so nothing printed below needs the session.
    if (basMain::gSession) basMain::gSession->Close();
    Print(refused);
    if (refused) return 1;
    return Problems() == 0 ? 0 : 3;
  }

 private:
  // The reference points into a vector and is good only until the next Add(). Callers therefore
  // finish the extra keys of one row before they add another.
  Row& Add(std::string section, std::string what, std::string state, std::string detail, bool problem) {
    rows_.push_back(
        {std::move(section), std::move(what), std::move(state), std::move(detail), problem, json::object()});
    return rows_.back();
  }
  std::size_t Problems() const {
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.problem; }));
  }
  bool Chosen(MenuChoice c) const { return std::find(unique_.begin(), unique_.end(), c) != unique_.end(); }

  // ----- The installation's folders -----

  bool Installation() {
    // A false return means that later steps would have nothing to stand on: no server folder, no
    // usable configuration or no database folder. A folder that is merely not writable becomes a
    // problem row and the check goes on, so that one pass shows as much as possible.
    Add("Installation", "Registry file", kOk, request_.registryFile + " (" + request_.registryOrigin + ")",
        false);
    const std::string location = basMain::GetServerLocation();
    if (location.empty()) {
      Add("Installation", "Server folder", "missing",
          "the registry file records no value OstrelPath under "
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb",
          true);
      return false;
    }
    std::error_code ec;
    if (!fs::is_directory(location, ec)) {
      Add("Installation", "Server folder", "missing", location + " (OstrelPath) does not exist", true);
      return false;
    }
    // Set only once the folder is known to exist, because WriteJson() takes an empty serverFolder_
    // to mean that there is no place for a report. A check that stops at the configuration can
    // therefore still leave one.
    serverFolder_ = location;
    Add("Installation", "Server folder", kOk, location + " (OstrelPath)", false).extra["path"] = location;
    try {
      // A TwError becomes a row of the table. Another kind of exception passes through to
      // RunCheck, which reports it and returns 3.
      config_ = ServerConfig::Load(serverFolder_);
    } catch (const TwError& e) {
      Add("Installation", "Configuration", "problem", e.Info().description, true);
      return false;
    }
    Add("Installation", "Configuration", kOk, (serverFolder_ / kServerConfigFileName).string(), false);
    databaseFolder_ = config_.databaseFolder;
    if (!fs::is_directory(databaseFolder_, ec)) {
      Add("Installation", "Database folder", "missing", databaseFolder_.string() + " does not exist", true);
      return false;
    }
    // New databases (created projects, the migration's working database) and SQLite's journal files
    // are made in it.
    const bool dbWritable = Writable(databaseFolder_);
    Add("Installation", "Database folder", dbWritable ? kOk : "not writable",
        databaseFolder_.string() +
            (dbWritable ? "" : ": the migrations make databases and journal files in it"),
        !dbWritable);
    // Logon() and FileOf() look databases up through this object, which works without a session.
    server_ = std::make_shared<dbserver::EmbeddedServer>(databaseFolder_, config_.serverName);

    const fs::path logs = serverFolder_ / "Logs";
    if (fs::is_directory(logs, ec)) {
      const bool ok = Writable(logs);
      Add("Installation", "Logs folder", ok ? kOk : "not writable",
          logs.string() +
              (ok ? " (the error log and the run reports)" : ": the error log and the run reports go there"),
          !ok);
    } else {
      // A missing Logs folder is not a problem in itself. What counts is whether the server folder
      // allows it to be made.
      const bool ok = Writable(serverFolder_);
      Add("Installation", "Logs folder", ok ? kOk : "cannot be made",
          logs.string() + (ok ? " (made by the first run)" : ": the server folder is not writable"), !ok);
    }
    // Looked at only when the projects migration is chosen, so a missing Import folder does not
    // hold up a check of the other two.
    if (Chosen(MenuChoice::Projects)) {
      const fs::path import = serverFolder_ / "Import";
      if (!fs::is_directory(import, ec)) {
        Add("Installation", "Import folder", "missing",
            import.string() + ": the project templates are not there", true);
      } else {
        const bool ok = Writable(import);
        Add("Installation", "Import folder", ok ? kOk : "not writable",
            import.string() +
                (ok ? " (the template folders)" : ": the definitions step writes into the template folders"),
            !ok);
      }
    }
    return true;
  }

  // ----- The logon -----

  bool Logon(bool& refused) {
    // The server-wide Kelvra databases the session opens; without one, no logon is tried.
    for (const std::string* name :
         {&config_.licensesDatabase, &config_.usersDatabase, &config_.webViewsDatabase}) {
      // Returns at the first missing database, so there is one Logon row however many are missing.
      // refused stays false: this ends in exit code 3, not 1.
      if (!server_->DatabaseExists(*name)) {
        Add("Installation", "Logon", "not tried",
            "the Kelvra database " + *name +
                " is missing, so the server cannot be logged on to; the LUM projects "
                "and the order of the migrations are not checked",
            true);
        return false;
      }
    }
    // The session of the check leaves the server folder as it is: no error log.
    auto previous = env_.createSession;
    // Stands in only for the DoLogon() call below. The former factory is put back straight after
    // it, so sessions made later through this environment are made as before.
    env_.createSession = [] {
      auto session = std::make_shared<ServerSession>();
      session->SetErrorLogWanted(false);
      return session;
    };
    const bool ok = basMain::DoLogon();
    env_.createSession = previous;
    if (!ok) {
      // Gives exit code 1 and the closing line about the refused logon, whatever the other rows
      // say.
      refused = true;
      Add("Installation", "Logon", "refused",
          env_.logonSettings.userName + ": not logged on (the lines above say why); nothing else is checked",
          true);
      return false;
    }
    Add("Installation", "Logon", kOk, env_.logonSettings.userName + ", an administrator of the Kelvra server",
        false);
    return true;
  }

  // ----- What the databases say: the order of the migrations and the LUM projects -----

  // A LUM database opened to be read. When it has no write-ahead log it is opened for writing (nothing
  // is written through it): SQLite removes the journal files it makes after such a connection, but
  // leaves them behind a read-only one. With a log there (a server using it), it is opened read-only,
  // which neither makes a file nor copies the log into the database.
  DataStorePtr OpenLum(const std::string& kelvraName) {
    auto store = std::make_shared<DataStore>();
    const std::string name = LumDatabaseName(kelvraName);
    const std::optional<fs::path> file = FileOf(name);
    std::error_code ec;
    store->AllowWrites(file && Writable(*file) && !fs::exists(fs::path(file->string() + "-wal"), ec));
    const DataStorePtr licenses = basMain::gSession->DataStores().Item(kStoreLicenses);
    // Server, database type, credentials and storage path are taken from the session's own
    // licenses store; only the database name and the store type differ. nullptr tells the caller
    // that the database could not be opened.
    if (!store->Open(name, licenses->ServerName(), kStoreLum, licenses->DBType(), licenses->UserName(),
                     licenses->Password(), licenses->StoragePath())) {
      return nullptr;
    }
    return store;
  }

  void Contents() {
    ServerSession& session = *basMain::gSession;
    const ado::ConnectionPtr kelvraLicenses = session.DataStores().Item(kStoreLicenses)->GetConnection(1);
    // Order() uses this to accept the projects migration without a users migration before it in
    // the request.
    usersDone_ = mig::StepDone(session.DataStores().Item(kStoreUsers)->GetConnection(1), mig::kStepUsers);

    // Every LUM project, decided turn by turn as the licenses step decides it: a project it would
    // create joins the Kelvra projects for the turns after it (under the ID the project creator would
    // give it), and counts as made by this migration.
    const DataStorePtr lumLicenses = OpenLum(config_.licensesDatabase);
    // Without the LUM licenses database there is no project list, so the sections Order and LUM
    // projects stay empty as well.
    if (!lumLicenses) return;  // said with the databases
    ProjectList lumProjects;
    lumProjects.Load(lumLicenses->GetConnection(1), "");
    ProjectList kelvra;
    Long nextId = 1;
    // Works out the first free project ID. With projects 1, 2 and 7 the loop arrives at 8; if
    // tblNextProjectID gives 12, the step after it raises that to 12, and the projects planned as
    // created get 12, 13 and so on. With neither it stays 1.
    for (const Variant& key : session.Projects().Keys()) {
      kelvra.Add(session.Projects().Item(key.ToLong()));
      nextId = std::max(nextId, key.ToLong() + 1);
    }
    nextId = std::max(nextId, NumberTools::Instance().ToLong(RecordsetTools::Instance().GetMaxValue(
                                  kelvraLicenses, "tblNextProjectID", "nID")));
    // Serves as a working copy: the loop below adds the planned projects to recorded.created, and
    // nothing is written back to the database.
    mig::CreatedProjects::Recorded recorded = mig::CreatedProjects::Read(kelvraLicenses, session.Projects());
    const DataStorePtr lumWeb = Chosen(MenuChoice::WebViews) ? OpenLum(config_.webViewsDatabase) : nullptr;
    for (const Variant& key : lumProjects.Keys()) {
      const ServerProjectPtr lum = lumProjects.Item(key.ToLong());
      Planned p;
      p.lumId = lum->ID();
      p.name = lum->Name();
      const mig::LumProjectFacts facts{
          lum->ID(), lum->Name(), lum->BaseProjectID(),
          mig::DBExistsInSQL(lum->Name() + std::string(mig::kLumProjectDataSuffix), lumLicenses->ServerName(),
                             lumLicenses->UserName(), lumLicenses->Password())};
      // The lambda looks into recorded.created when it is called, so a project planned as created
      // in an earlier turn already counts here. The turns must therefore keep the order of
      // lumProjects.
      p.plan = mig::PlanLumProject(facts, kelvra, [&](Long id) { return recorded.created.count(id) != 0; });
      if (p.plan.fate == mig::LumProjectFate::Created) {
        // What the project creator refuses, said now.
        if (!IsAcceptableProjectName(p.name)) {
          p.obstacle = "\"" + p.name +
                       "\" cannot be the name of a Kelvra project (it becomes database and folder names)";
        }
        // A name recorded as being created explains databases that are already there, so they are
        // no obstacle. The name is folded first, so a difference in case does not hide the record.
        const bool leftByUs = recorded.creating.count(FoldCase(p.name)) != 0;
        for (const std::string& db :
             {ProjectDefinitionsDatabaseName(p.name), ProjectDataDatabaseName(p.name)}) {
          // Only the first obstacle is kept: an unacceptable name comes before the databases, and
          // the definitions database before the data database.
          if (p.obstacle.empty() && !leftByUs && server_->DatabaseExists(db)) {
            p.obstacle = "the database " + db +
                         " exists already, but no Kelvra project uses it; the project cannot "
                         "be created (remove or rename the database first)";
          }
        }
        // For a project to be created, plan.kelvraProjectId is the base project, so it goes into
        // baseProjectId while the new project takes the next free ID. Without this entry later
        // turns would plan against a list that lacks the project.
        ServerProject::Info info;
        info.id = nextId++;
        info.name = p.name;
        info.baseProjectId = p.plan.kelvraProjectId;
        kelvra.Add(std::make_shared<ServerProject>(info));
        recorded.created.insert(info.id);
      }
      if (lumWeb) {
        // A result that is not a list leaves the count at 0, and Order() passes over projects with
        // 0 views.
        const Variant views = mig::GetLUMViewsForProject(lumWeb, lum->ID());
        if (views.IsList()) p.views = views.AsList().size();
      }
      planned_.push_back(std::move(p));
    }
    lumLicenses->Close(4);
    if (lumWeb) lumWeb->Close(4);

    Order(session);
    if (Chosen(MenuChoice::Projects)) ProjectRows();
  }

  void Order(ServerSession& session) {
    // Walks the migrations as given, repeats included, and carries along what has run by then. For
    // Projects, Users, Projects on an installation where the users migration has not run, the
    // first Projects row is "too early" and the second one is ok, because Users has set
    // usersBefore in between.
    bool usersBefore = usersDone_;
    bool projectsBefore = false;
    for (MenuChoice c : migrations_) {
      Row* row = nullptr;
      switch (c) {
        case MenuChoice::Users:
          row =
              &Add("Order", "Users", kOk,
                   usersDone_
                       ? "it has run on this installation before: a second run counts what it finds already "
                         "migrated"
                       : "the first migration; nothing needs to run before it",
                   false);
          usersBefore = true;
          break;
        case MenuChoice::Projects:
          if (usersBefore) {
            row = &Add("Order", "Projects", kOk,
                       usersDone_ ? "the users migration has run on this installation"
                                  : "the users migration runs before it",
                       false);
          } else {
            row = &Add("Order", "Projects", "too early",
                       "the projects migration would not start: " + mig::ProjectsNeedUsersWhy(), true);
          }
          projectsBefore = true;
          break;
        case MenuChoice::WebViews: {
          // A project's views need its definitions migrated (as the web-views migration checks them);
          // the views of a project that gets no Kelvra project are passed over by design.
          std::vector<std::string> early;
          std::size_t withViews = 0;
          for (const Planned& p : planned_) {
            if (p.views == 0) continue;
            if (p.plan.fate != mig::LumProjectFate::IntoExisting &&
                p.plan.fate != mig::LumProjectFate::Created)
              continue;
            ++withViews;
            // A projects migration earlier in the same request is taken to migrate the
            // definitions, so no database is opened for it. Without one, a project still to be
            // created stays not done, since it has no definitions to look at yet.
            bool done = projectsBefore;
            if (!done && p.plan.fate == mig::LumProjectFate::IntoExisting) {
              // Closed again at once: an installation may have thousands of projects.
              const DataStorePtr definitions = session.Projects()
                                                   .Item(p.plan.kelvraProjectId)
                                                   ->DataStores()
                                                   .Item(kStoreProjectDefinitions);
              done = mig::StepDone(definitions->GetConnection(1), mig::kStepDefinitions);
              definitions->Close(4);
            }
            if (!done) {
              // For a created project plan.kelvraProjectName is the name of its base, so the LUM
              // project's own name is shown instead. An entry looks like "Alpha (3 views)".
              early.push_back(
                  fmt::format("{} ({} {})",
                              p.plan.fate == mig::LumProjectFate::Created ? p.name : p.plan.kelvraProjectName,
                              p.views, p.views == 1 ? "view" : "views"));
            }
          }
          if (early.empty()) {
            row = &Add(
                "Order", "OstrelWeb", kOk,
                withViews == 0
                    ? "no LUM project that is migrated has web views"
                    : fmt::format("the definitions of the {} projects with web views are migrated{}",
                                  withViews, projectsBefore ? " by the projects migration before it" : ""),
                false);
          } else {
            std::string list;
            // Names ten projects at most: with 12 of them the list ends in " and 2 more".
            for (std::size_t i = 0; i < early.size() && i < 10; ++i) list += (i ? ", " : "") + early[i];
            if (early.size() > 10) list += fmt::format(" and {} more", early.size() - 10);
            row = &Add(
                "Order", "OstrelWeb", "too early",
                "the definitions of these projects are not migrated yet, so their web views would not be: " +
                    list + "; run the projects migration first",
                true);
          }
          break;
        }
      }
      // The case above has set row, and no Add() came after it, so the pointer still holds.
      row->extra["migration"] = ScopeName(c);
    }
  }

  void ProjectRows() {
    for (const Planned& p : planned_) {
      std::string state;
      std::string detail;
      const char* fate = "";
      switch (p.plan.fate) {
        case mig::LumProjectFate::Created:
          state = p.obstacle.empty() ? "created" : "cannot be created";
          fate = "created";
          detail = p.obstacle.empty() ? fmt::format("created from base project {} ({})",
                                                    p.plan.kelvraProjectId, p.plan.kelvraProjectName)
                                      : p.obstacle;
          break;
        case mig::LumProjectFate::IntoExisting:
          state = "merged";
          fate = "merged";
          detail = fmt::format("migrated into the existing Kelvra project {} ({})", p.plan.kelvraProjectName,
                               p.plan.kelvraProjectId);
          break;
        case mig::LumProjectFate::Refused:
          state = "refused";
          fate = "refused";
          detail = p.plan.why;
          break;
        case mig::LumProjectFate::NotMigratable:
          state = "not migratable";
          fate = "not migratable";
          detail = p.plan.why;
          break;
      }
      // Only an obstacle makes this row a problem. A project that is refused or not migratable is
      // shown with its reason but does not keep the check from ending as ready.
      Row& row = Add("LUM projects", fmt::format("{} (LUM project {})", p.name, p.lumId), state, detail,
                     !p.obstacle.empty());
      row.extra["lumId"] = p.lumId;
      row.extra["name"] = p.name;
      row.extra["fate"] = fate;
      // A negative ID means that the plan names no Kelvra project, and the keys are left out.
      // Otherwise the same two plan fields go under different keys, because they describe the base
      // project of a created project and the target of a merged one.
      if (p.plan.kelvraProjectId >= 0) {
        row.extra[p.plan.fate == mig::LumProjectFate::Created ? "baseProjectId" : "kelvraProjectId"] =
            p.plan.kelvraProjectId;
        row.extra[p.plan.fate == mig::LumProjectFate::Created ? "baseProject" : "kelvraProject"] =
            p.plan.kelvraProjectName;
      }
      if (!p.plan.why.empty()) row.extra["why"] = p.plan.why;
    }
  }

  // ----- The databases -----

  // The file of a database of the server, found as the server finds it (names without regard to case;
  // a name the server refuses, one that could lead out of its folder, has none).
  std::optional<fs::path> FileOf(const std::string& database) {
    if (!server_ || !server_->DatabaseExists(database)) return std::nullopt;
    std::error_code ec;
    // The spelling asked for is tried first, which spares a listing of all databases.
    // symlink_status does not follow links, so a link of this name is not accepted here and the
    // search by stored names goes on.
    const fs::path exact = databaseFolder_ / (database + ".db");
    if (fs::symlink_status(exact, ec).type() == fs::file_type::regular) return exact;
    // Filled at the first lookup that needs it and then kept, so that names differing only in case
    // do not cost a new listing each time.
    if (storedNames_.empty()) {
      for (const std::string& stored : server_->Databases()) storedNames_.emplace(FoldCase(stored), stored);
    }
    const auto it = storedNames_.find(FoldCase(database));
    if (it != storedNames_.end()) return databaseFolder_ / (it->second + ".db");
    // Reached when the server knows a name that the kept map lacks, for instance a database made
    // after the map was filled.
    for (const std::string& stored : server_->Databases()) {
      if (EqualsNoCase(stored, database)) return databaseFolder_ / (stored + ".db");
    }
    return std::nullopt;
  }

  void AddNeed(const std::string& name, bool lum, bool write, MenuChoice by, std::string writeWhy = {}) {
    // emplace leaves an existing entry alone, so needs_.size() is used as the index only for a new
    // name. Indexes are stored rather than pointers because needs_ moves its elements as it grows.
    // When Users writes the users database and WebViews only reads it, the result is one need with
    // write set and both migrations in its list.
    const auto [at, added] = needIndex_.emplace(FoldCase(name), needs_.size());
    if (added) needs_.push_back({name, lum, false, {}, {}});
    DatabaseNeed* it = &needs_[at->second];
    if (write && !it->write) {
      it->write = true;
      it->writeWhy = std::move(writeWhy);
    }
    const std::string migration = std::string(basMain::ChoiceName(by));
    // Keeps each migration once, since one migration can name the same database several times, as
    // with two LUM projects that share a base project.
    if (std::find(it->by.begin(), it->by.end(), migration) == it->by.end()) it->by.push_back(migration);
  }

  void CollectNeeds() {
    // Uses unique_, so a migration requested twice adds its needs once, and the "by" lists follow
    // the order of the request.
    for (MenuChoice c : unique_) {
      switch (c) {
        case MenuChoice::Users: {
          AddNeed(config_.usersDatabase, false, true, c);
          AddNeed(LumDatabaseName(config_.usersDatabase), true, false, c);
          // The field "Previous ID" is added to the definitions of Users&Contacts.
          if (loggedOn_) {
            // The name of this project's definitions database comes from the session, so without a
            // logon the database is not among the needs.
            const Long id = basMain::gSession->Projects().FindByName(mig::kUsersContactsProject);
            if (id >= 0) {
              AddNeed(basMain::gSession->Projects()
                          .Item(id)
                          ->DataStores()
                          .Item(kStoreProjectDefinitions)
                          ->DatabaseName(),
                      false, true, c);
            } else {
              // This row is added before Databases() takes a pointer to a row of its own, so it
              // cannot invalidate one.
              Add("Databases", std::string(mig::kUsersContactsProject), "missing",
                  "the Kelvra project Users&Contacts is not there; the users migration would not start",
                  true);
            }
          }
          break;
        }
        case MenuChoice::Projects:
          AddNeed(config_.licensesDatabase, false, true, c);
          AddNeed(LumDatabaseName(config_.licensesDatabase), true, false, c);
          AddNeed(config_.usersDatabase, false, true, c);  // the migrated users' authentications
          AddNeed(LumDatabaseName(config_.usersDatabase), true, false, c);
          // planned_ is filled only after a logon, so without one this loop does nothing and the
          // session is not touched.
          for (const Planned& p : planned_) {
            if (p.plan.fate == mig::LumProjectFate::IntoExisting) {
              const std::string& k = p.plan.kelvraProjectName;
              AddNeed(ProjectDefinitionsDatabaseName(k), false, true, c);
              AddNeed(ProjectDataDatabaseName(k), false, true, c);
              AddNeed(LumDatabaseName(ProjectDefinitionsDatabaseName(k)), true, false, c);
              AddNeed(LumDatabaseName(ProjectDataDatabaseName(k)), true, false, c);
            } else if (p.plan.fate == mig::LumProjectFate::Created) {
              // The base project's databases are copied; the LUM project's are read.
              if (basMain::gSession->Projects().HasProject(p.plan.kelvraProjectId)) {
                const ServerProjectPtr base = basMain::gSession->Projects().Item(p.plan.kelvraProjectId);
                AddNeed(base->DataStores().Item(kStoreProjectDefinitions)->DatabaseName(), false, false, c);
                AddNeed(base->DataStores().Item(kStoreProjectData)->DatabaseName(), false, false, c);
              }
              AddNeed(LumDatabaseName(ProjectDefinitionsDatabaseName(p.name)), true, false, c);
              AddNeed(LumDatabaseName(ProjectDataDatabaseName(p.name)), true, false, c);
            }
          }
          break;
        case MenuChoice::WebViews:
          AddNeed(config_.webViewsDatabase, false, true, c);
          AddNeed(LumDatabaseName(config_.webViewsDatabase), true, false, c);
          AddNeed(config_.licensesDatabase, false, false, c);
          AddNeed(LumDatabaseName(config_.licensesDatabase), true, false, c);
          AddNeed(config_.usersDatabase, false, false, c);
          AddNeed(LumDatabaseName(config_.usersDatabase), true, false, c);
          for (const Planned& p : planned_) {
            // Projects still to be created are passed over, because their definitions database
            // would be reported as missing although the projects migration has yet to make it.
            if (p.views == 0 || p.plan.fate != mig::LumProjectFate::IntoExisting) continue;
            const std::string defs = ProjectDefinitionsDatabaseName(p.plan.kelvraProjectName);
            AddNeed(defs, false, false, c);
            AddNeed(LumDatabaseName(defs), true, false, c);
          }
          break;
      }
    }
  }

  void Databases() {
    if (!server_) return;
    CollectNeeds();
    for (const DatabaseNeed& n : needs_) {
      const std::optional<fs::path> file = FileOf(n.name);
      std::string by;
      for (const std::string& m : n.by) by += (by.empty() ? "" : ", ") + m;
      const std::string use = n.write ? "read and written" : "read only";
      const std::string why = n.writeWhy.empty() ? std::string() : " (" + n.writeWhy + ")";
      Row* row = nullptr;
      if (!file) {
        row = &Add("Databases", n.name, "missing",
                   fmt::format("{} database, {} by {}{}: it is not in {}", n.lum ? "a LUM" : "a Kelvra", use,
                               by, why, databaseFolder_.string()),
                   true);
      } else {
        std::string unreadable;
        const std::uintmax_t bytes = DatabaseBytes(*file);
        // Space() builds its estimate on this sum. needs_ holds a database once even when several
        // migrations read it, so nothing is counted twice.
        if (n.lum) lumBytes_ += bytes;
        // Readability is tested before write permission, so a file that fails both is shown as not
        // readable.
        if (!LooksLikeDatabase(*file, unreadable)) {
          row = &Add("Databases", n.name, "not readable", file->string() + ": " + unreadable, true);
        } else if (n.write && ::access(file->c_str(), W_OK) != 0) {
          // Saved at once, because building the other arguments of the message may change errno.
          const int error = errno;
          row = &Add(
              "Databases", n.name, "not writable",
              fmt::format("{}: {}; it is {} by {}{}", file->string(), SystemErrorText(error), use, by, why),
              true);
        } else {
          row = &Add("Databases", n.name, kOk,
                     fmt::format("{}, {}, {} by {}{}", Bytes(bytes), n.lum ? "LUM" : "Kelvra", use, by, why),
                     false);
        }
        // These two keys are written only for a database that was found; the keys after the branch
        // are there for missing ones too, so a reader of the report should look at "present"
        // first.
        row->extra["bytes"] = bytes;
        row->extra["file"] = file->string();
      }
      row->extra["database"] = n.name;
      row->extra["lum"] = n.lum;
      row->extra["needs"] = n.write ? "write" : "read";
      row->extra["neededBy"] = n.by;
      row->extra["present"] = file.has_value();
    }
  }

  // ----- Free space -----

  void Space() {
    // What the migrations add (kSpaceEstimate): beside the databases, copies of what they read; in the
    // server folder, the template copies and backups of each project turn, and the logs.
    std::uintmax_t databases = lumBytes_ + lumBytes_ / 2;
    // The databases' share starts at one and a half times the LUM databases: 200 MB of them give
    // 300 MB. The Kelvra databases in needs_ are added up here and go to the server folder's share
    // instead.
    std::uintmax_t kelvraBytes = 0;
    for (const DatabaseNeed& n : needs_) {
      if (n.lum) continue;
      if (const std::optional<fs::path> file = FileOf(n.name)) kelvraBytes += DatabaseBytes(*file);
    }
    for (const Planned& p : planned_) {
      // Counted for each project to be created, not for each base: two projects made from a base
      // whose databases take 40 MB add 80 MB.
      if (!Chosen(MenuChoice::Projects) || p.plan.fate != mig::LumProjectFate::Created) continue;
      if (!basMain::gSession->Projects().HasProject(p.plan.kelvraProjectId)) continue;
      const ServerProjectPtr base = basMain::gSession->Projects().Item(p.plan.kelvraProjectId);
      for (Long type : {kStoreProjectDefinitions, kStoreProjectData}) {
        if (const std::optional<fs::path> file = FileOf(base->DataStores().Item(type)->DatabaseName())) {
          databases += DatabaseBytes(*file);
        }
      }
    }
    std::uintmax_t server = kelvraBytes;
    if (Chosen(MenuChoice::Projects)) server += 15 * FolderBytes(serverFolder_ / "Import");

    // The request may bring its own way to measure free space; without one the file system is
    // asked.
    const FreeSpace freeSpace = request_.freeSpace ? request_.freeSpace : FreeSpace(FileSystemFreeSpace);
    struct stat a {
    }, b{};
    // On one file system both shares draw on the same free space and have to be added before
    // comparing. With 400 MB free, needs of 300 MB and 200 MB would each pass alone, but together
    // they are 500 MB and too much. If either stat() fails, the folders are judged separately.
    const bool sameDisk = ::stat(databaseFolder_.c_str(), &a) == 0 &&
                          ::stat(serverFolder_.c_str(), &b) == 0 && a.st_dev == b.st_dev;
    auto row = [&](const std::string& what, const fs::path& folder, std::uintmax_t needed,
                   const std::string& basis) {
      const std::optional<std::uintmax_t> free = freeSpace(folder);
      Row* r = nullptr;
      // A size that cannot be told is shown with the estimate but is not a problem, so it does not
      // change the exit code.
      if (!free) {
        r = &Add("Space", what, "unknown",
                 folder.string() + ": its free space cannot be told; about " + Bytes(needed) +
                     " are needed (" + basis + ")",
                 false);
      } else {
        // Exactly as much as needed counts as enough.
        const bool enough = *free >= needed;
        r = &Add("Space", what, enough ? kOk : "too little",
                 fmt::format("{} free in {}, about {} needed ({})", Bytes(*free), folder.string(),
                             Bytes(needed), basis),
                 !enough);
        r->extra["freeBytes"] = *free;
      }
      r->extra["folder"] = folder.string();
      r->extra["neededBytes"] = needed;
    };
    if (sameDisk) {
      row("Database and server folder", databaseFolder_, databases + server, "one file system");
    } else {
      row("Database folder", databaseFolder_, databases, "the databases");
      row("Server folder", serverFolder_, server, "the templates and the logs");
    }
  }

  // ----- The run lock -----

  void Lock() {
    std::string heldBy;
    // The answer holds for the moment of asking only. A migration started later takes the lock for
    // itself in menu::RunChoice.
    const bool free = run::RunLock::IsFree(serverFolder_.string(), heldBy);
    Row& r = Add("Run lock", run::kLockFileName, free ? "free" : "held",
                 free ? "no other run is using the installation"
                      : "another run is using the installation: " + heldBy + " (one run at a time)",
                 !free);
    if (!free) r.extra["heldBy"] = heldBy;
  }

  // ----- The table and the report -----

  void Print(bool refused) {
    // The sections in the order the administrator reads them.
    static const std::vector<std::string> kSections = {"Installation", "Databases", "Space",
                                                       "Run lock",     "Order",     "LUM projects"};
    // The position in kSections is the sort key; a section that is not listed gets the position
    // after the last one.
    const auto rank = [](const Row& r) {
      return std::find(kSections.begin(), kSections.end(), r.section) - kSections.begin();
    };
    // Contents() adds its rows before Databases() does, so they have to be regrouped. The sort
    // must be stable to keep the order of the rows within a section, which for Order is the order
    // of the migrations.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const Row& a, const Row& b) { return rank(a) < rank(b); });
    std::string names;
    for (std::size_t i = 0; i < unique_.size(); ++i) {
      // Joins the names as in "A", "A and B" or "A, B and C".
      names += (i == 0                    ? ""
                : i + 1 == unique_.size() ? " and "
                                          : ", ") +
               std::string(basMain::ChoiceName(unique_[i]));
    }
    console_.WriteLine(
        fmt::format("Pre-flight check of the {} migration{}; nothing in the installation was changed", names,
                    unique_.size() == 1 ? "" : "s"));
    std::size_t width = 5;
    // The first column is as wide as its longest entry, but at least 5 and at most 44 characters.
    // It is measured in characters, not bytes, so that names with accented letters line up.
    for (const Row& r : rows_) width = std::max(width, static_cast<std::size_t>(Console::Columns(r.what)));
    width = std::min<std::size_t>(width, 44);
    std::size_t stateWidth = 5;
    for (const Row& r : rows_) stateWidth = std::max(stateWidth, r.state.size());
    auto line = [&](const std::string& what, const std::string& state, const std::string& detail) {
      std::string w = Console::FitLine(what, static_cast<int>(width));
      // Padded by hand, after FitLine has cut the text to at most width characters; the
      // subtraction therefore cannot fall below zero and wrap around.
      w += std::string(width - static_cast<std::size_t>(Console::Columns(w)), ' ');
      console_.WriteLine(fmt::format("  {}  {:<{}}  {}", w, state, stateWidth, detail));
    };
    std::string section;
    for (const Row& r : rows_) {
      // A heading is written whenever the section changes, so it appears once per section only
      // because the rows are sorted.
      if (r.section != section) {
        section = r.section;
        console_.WriteLine(section + ":");
      }
      line(r.what, r.state, r.detail);
    }
    const std::size_t problems = Problems();
    // Called after the sort, so that the items have the order of the table, and before the closing
    // lines, so that a failed write is told ahead of them.
    const std::string reportPath = WriteJson(refused);
    if (refused) {
      console_.WriteLine("The check could not log on: the logon was refused.");
    } else if (problems == 0) {
      console_.WriteLine("The check found everything the migrations need: ready.");
    } else {
      std::string first;
      std::size_t named = 0;
      for (const Row& r : rows_) {
        // named goes up only for problem rows, because the test stops at the first condition for
        // the others. With five problems, three are named and "; ..." follows.
        if (!r.problem || named++ >= 3) continue;
        first += (first.empty() ? "" : "; ") + r.what + ": " + r.state;
      }
      console_.WriteLine(fmt::format("The check found {} {} ({}{}): not ready.", problems,
                                     problems == 1 ? "problem" : "problems", first,
                                     problems > 3 ? "; ..." : ""));
    }
    if (!reportPath.empty()) {
      console_.WriteLine("  The check's report: " + reportPath);
    } else if (serverFolder_.empty()) {
      console_.WriteLine("  No report was written: the server folder, where the reports go, is not there.");
    }
  }

  // The report beside the run reports; its path, or empty (said) when it could not be written.
  std::string WriteJson(bool refused) {
    if (serverFolder_.empty()) return {};
    // Both stamps give the start of the check in local time, not the moment of writing.
    const std::time_t t = std::chrono::system_clock::to_time_t(started_);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char iso[32] = {};
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &local);

    json report;
    report["check"] = iso;
    json migrations = json::array();
    for (MenuChoice c : unique_) migrations.push_back(ScopeName(c));
    report["migrations"] = migrations;
    report["registryFile"] = request_.registryFile;
    report["serverFolder"] = serverFolder_.string();
    report["databaseFolder"] = databaseFolder_.string();
    report["ready"] = !refused && Problems() == 0;
    report["problems"] = Problems();
    report["logonRefused"] = refused;
    report["spaceEstimate"] = kSpaceEstimate;
    json items = json::array();
    for (const Row& r : rows_) {
      json item = r.extra;
      item["section"] = r.section;
      item["what"] = r.what;
      item["state"] = r.state;
      item["detail"] = r.detail;
      item["problem"] = r.problem;
      items.push_back(std::move(item));
    }
    report["items"] = std::move(items);
    // Paths and names may hold bytes that are not valid UTF-8. The replace handler puts the
    // replacement character in their place, where the default one would throw and the report would
    // be lost.
    const std::string text = report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    const fs::path logs = serverFolder_ / "Logs";
    std::error_code ec;
    // ec is not looked at here: if the folder could not be made, the open() below fails and its
    // error is the one shown.
    fs::create_directories(logs, ec);
    // Gives checks started within the same second a file each: the first name has no number, the
    // next one ends in "_2_check.json".
    for (int n = 1; n < 1000; ++n) {
      const fs::path path = logs / (std::string("TwLUMToKelvra_") + stamp +
                                    (n == 1 ? "" : "_" + std::to_string(n)) + "_check.json");
      // O_EXCL makes the call fail with EEXIST when the name is taken, even by a link, so an
      // earlier report is not overwritten and the next number is tried. Mode 0600 leaves the
      // report to its owner.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        console_.WriteErrorLine("The check's report could not be written into " + logs.string() + ": " +
                                SystemErrorText(errno) + ".");
        return {};
      }
      std::size_t done = 0;
      bool ok = true;
      while (done < text.size()) {
        // write() may take fewer bytes than offered, or be interrupted by a signal before it takes
        // one. done marks how far the text has got, and the loop goes on from there.
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          console_.WriteErrorLine("The check's report " + path.string() +
                                  " could not be written whole: " + SystemErrorText(errno) + ".");
          ok = false;
          break;
        }
        done += static_cast<std::size_t>(w);
      }
      ::close(fd);
      return ok ? fs::absolute(path).string() : std::string();
    }
    return {};
  }

  // What the migration would do with one LUM project. Contents() decides it; Order(),
  // ProjectRows(), CollectNeeds() and Space() only read it.
  struct Planned {
    Long lumId = 0;
    std::string name;
    // Its kelvraProjectId and kelvraProjectName mean the base project when the fate is Created,
    // and the project migrated into when it is IntoExisting.
    mig::LumProjectPlan plan;
    // Empty when nothing stands in the way. It is filled only for projects whose fate is Created.
    std::string obstacle;   // why the project creator would refuse it
    std::size_t views = 0;  // its LUM web views (when the web views are checked)
  };

  basMain::Environment& env_;
  Console& console_;
  const CheckRequest& request_;
  // Read by Order(), where a repeated migration gets a row for each mention.
  std::vector<MenuChoice> migrations_;  // as given
  std::vector<MenuChoice> unique_;      // each once, in the order given
  std::chrono::system_clock::time_point started_;
  std::vector<Row> rows_;
  // Empty until the folder has been found to exist.
  fs::path serverFolder_;
  fs::path databaseFolder_;
  ServerConfig config_;
  std::shared_ptr<dbserver::EmbeddedServer> server_;
  std::map<std::string, std::string> storedNames_;  // folded name -> the name its file has
  bool loggedOn_ = false;
  bool usersDone_ = false;
  std::vector<Planned> planned_;
  std::vector<DatabaseNeed> needs_;
  std::map<std::string, std::size_t> needIndex_;  // folded name -> its need
  // The LUM databases with their logs, summed by Databases(); 0 before that.
  std::uintmax_t lumBytes_ = 0;
};

}  // namespace

// An exception that leaves the check is reported and gives 3, the same code as problems found. The
// session is closed here as well, because the exception may have come before Run() reached its own
// Close().
int RunCheck(basMain::Environment& environment, const CheckRequest& request) {
  try {
    Check check(environment, request);
    return check.Run();
  } catch (...) {
    ReportCaught(".Check");
    if (basMain::gSession) basMain::gSession->Close();
    return 3;
  }
}

}  // namespace tw::preflight
