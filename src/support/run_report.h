// What one run of a migration tells the administrator, gathered while it works, and the request to
// stop a run at the next row boundary.
//
// A report holds, for every table a run copies rows into, the rows read, copied, already present
// (the same key with the same content: a re-run), refused (conflicts among them: the same key with
// other content) and the values dropped (too long for their column), with the first failures and
// conflicts in detail; the conflicting rows also go to a CSV reject file per table beside the report.
// It also holds notes (warnings the summary repeats), the steps a failure left undone, how the run
// ended, and what the reconciliation that checks the run found (Verification). At the end it gives the
// summary lines and writes the JSON report (one file per run, named with the run's start time) into the
// report folder (the server's log folder).
//
// The shell makes a report for every run, installs it as the current one (ScopedCurrentReport),
// watches it through a ProgressListener (the status line) and prints the summary afterwards. The
// migrations only talk to the current report:
//
//   run::TableCopy copy("Users_mdb", "tblUser", rowsToDo);  // the table's entry
//   per source row: copy.RowRead(), then copy.Copied() / AlreadyPresent() / Refused(key, why) /
//                   Conflict(key, why, columns, values); copy.ValueDropped(key, column) per value lost
//   copy.End() when the table is done, copy.End(true) when a stop request ended it
//   run::Current().CouldNotStart(why)             nothing could be done (a database is missing)
//   run::Current().StepsNotDone(why, {steps...})  a failure ended the steps; these were not done
//   run::Current().Note(text)                     a warning the summary repeats
//   run::Current().ProjectNotCreated(id, name, why)    a LUM project that got no Kelvra project of its own
//   run::Current().ViewsPassedOver(id, name, views, why)  LUM web views left out, and why
//   run::DefinitionImport rows(database, table)   the rows of a template file imported into a table:
//                   per row rows.New() / AlreadyPresent() / Refused(); added to the report at its end
//   run::StopRequested()                          at every row boundary and between steps
//
// Without an installed report, Current() is a scratch report that nobody reads, so every procedure
// runs the same in tests and tools.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw::run {

// ----- Stop requests ---------------------------------------------------------------------------

// Asks the run to stop at the next row boundary (what was committed stays). Safe in a signal handler.
void RequestStop() noexcept;
bool StopRequested() noexcept;
void ClearStopRequest() noexcept;
// The error number a procedure raises to end its steps after a stop request (the platform's "User
// interrupt occurred"); handlers that see it record the interruption instead of a failure.
inline constexpr long kInterruptedError = 18;

// ----- The report --------------------------------------------------------------------------------

struct TableCounts {
  std::int64_t toDo = -1;  // rows to do; -1 when not known
  std::int64_t read = 0;
  std::int64_t copied = 0;
  std::int64_t alreadyPresent = 0;
  std::int64_t refused = 0;  // conflicts included
  std::int64_t conflicts = 0;
  std::int64_t valuesDropped = 0;
  std::int64_t notCopied = 0;  // read and left out on purpose (why: TableReport::notCopiedWhy)
};

// One row in detail: its key as text ("nID=18") and what happened.
struct RowNote {
  std::string key;
  std::string message;
};

struct TableReport {
  std::string database;
  std::string table;
  TableCounts counts;
  bool done = false;
  bool interrupted = false;
  std::vector<RowNote> failures;     // the first kDetailedRows refused rows (conflicts not included)
  std::vector<RowNote> conflicts;    // the first kDetailedRows conflicts
  std::vector<RowNote> dropped;      // the first kDetailedRows dropped values (key, "column")
  std::filesystem::path rejectFile;  // the conflicts' CSV file, when there were conflicts
  std::string rejectFileError;       // why the reject file could not be written (the system's cause)
  std::string notCopiedWhy;          // why the rows not copied were left out ("not in Kelvra")

  // "database.table", or the table alone without a database.
  std::string Label() const;
};

// A LUM project that got no Kelvra project of its own, and why ("there is no base project with ID 7").
struct ProjectNote {
  long lumId = 0;
  std::string name;
  std::string why;
};

// LUM web views a run left out, and why.
struct ViewsNote {
  long lumProjectId = 0;
  std::string project;
  std::vector<long> views;
  std::string why;
};

// The rows of the template files imported into one definitions table: new rows, rows whose object
// the table held already, rows refused.
struct DefinitionCounts {
  std::string database;
  std::string table;
  std::int64_t read = 0;
  std::int64_t imported = 0;
  std::int64_t alreadyPresent = 0;
  std::int64_t refused = 0;
};

// ----- The reconciliation of a run ----------------------------------------------------------------
//
// What the reconciliation (src/verify) found for one table: the LUM rows it compared, how many of them
// the migration leaves out by design (by rule), and each kind of difference, with the first ones in
// detail (the row's key and what differs).
struct VerifiedTable {
  std::string scope;     // "users", "projects", "webviews"
  std::string project;   // the Kelvra project ("" for a server-wide database)
  std::string database;  // the Kelvra database
  std::string table;
  std::int64_t lumRows = 0;     // LUM rows read
  std::int64_t kelvraRows = 0;  // Kelvra rows read
  std::int64_t compared = 0;    // LUM rows that must have a Kelvra counterpart
  std::int64_t leftOut = 0;     // LUM rows left out by design (the rules below)
  std::vector<std::pair<std::string, std::int64_t>> leftOutBy;  // rule, rows
  std::int64_t missing = 0;                                     // LUM rows with no Kelvra counterpart
  std::int64_t duplicates = 0;         // LUM rows that arrived more than once (the extra Kelvra rows)
  std::int64_t differing = 0;          // Kelvra counterparts whose values differ from their LUM row's
  std::int64_t references = 0;         // references naming another object than their LUM row's, or nothing
  std::int64_t unexplained = 0;        // migrated Kelvra rows that no LUM row explains
  std::int64_t ownChanged = 0;         // Kelvra's own rows (there before the first run) changed
  std::int64_t ownVanished = 0;        // Kelvra's own rows gone
  std::int64_t ownGainedChildren = 0;  // rows added under an object of Kelvra's own
  std::int64_t valuesDropped = 0;      // non-Null values of LUM columns Kelvra's table lacks
  std::vector<RowNote> first;          // the first differences in detail
  std::string notVerified;             // why the table could not be compared (a failure, a stop request)

  // Rows and references that differ (what the verdict counts).
  std::int64_t DifferingRows() const {
    return missing + duplicates + differing + unexplained + ownChanged + ownVanished + ownGainedChildren +
           valuesDropped;
  }
  bool Equal() const { return notVerified.empty() && DifferingRows() == 0 && references == 0; }
  std::string Label() const { return database.empty() ? table : database + "." + table; }
};

// The reconciliation's part of a report: every table it compared, the baseline it used (the Kelvra
// rows there before the first run), the ID maps it wrote and what it could not do.
struct Verification {
  bool done = false;                // a reconciliation ran
  std::vector<std::string> scopes;  // "users", "projects", "webviews"
  std::string baseline;             // the baseline file, or why there is none
  bool hasBaseline = false;
  std::vector<std::string> notes;  // what it could not check, and why
  std::string why;                 // set when it could not run at all
  std::vector<VerifiedTable> tables;
  std::vector<std::filesystem::path> idMaps;
  double seconds = 0;

  bool Differs() const;
};

enum class Outcome { Finished, CouldNotStart, CouldNotFinish, Interrupted };
// "finished", "could not start", "could not finish", "interrupted".
const char* OutcomeText(Outcome outcome);

// Told about the tables of the current report as they are copied (the shell's status line).
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void TableStarted(const TableReport& table) = 0;
  // After every source row; the listener decides how often it shows anything.
  virtual void RowsDone(const TableReport& table) = 0;
  virtual void TableEnded(const TableReport& table) = 0;
};

class RunReport {
 public:
  // How many refused rows, conflicts and dropped values of a table are kept in detail.
  static constexpr std::size_t kDetailedRows = 20;

  // A report for a run of the named migration ("Users"); the JSON report and the reject files go
  // into reportFolder (nothing is written when it is empty).
  RunReport(std::string migration, std::filesystem::path reportFolder);
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;
  ~RunReport();

  const std::string& Migration() const { return migration_; }
  // A run that only reconciles (no migration): its summary is titled "Reconciliation".
  void SetReconciliationOnly() { reconciliationOnly_ = true; }
  bool ReconciliationOnly() const { return reconciliationOnly_; }
  // "20250102-093005-4f2a": the start time and a random part.
  const std::string& RunId() const { return runId_; }
  std::chrono::system_clock::time_point Started() const { return started_; }

  void SetProgressListener(ProgressListener* listener) { listener_ = listener; }
  ProgressListener* Listener() const { return listener_; }

  // The entry of a table (made on first use; the same database and table give the same entry).
  TableReport& Table(const std::string& database, const std::string& table);
  const std::vector<std::unique_ptr<TableReport>>& Tables() const { return tables_; }

  void CouldNotStart(std::string why);
  void StepsNotDone(std::string why, std::vector<std::string> steps);
  // One more step not done, after those already listed (a turn of a loop that failed on its own).
  void StepNotDone(std::string why, std::string step);
  void Interrupted(std::vector<std::string> stepsNotDone);
  void Note(std::string text);
  // The LUM project is said once, with the first reason given for it.
  void ProjectNotCreated(long lumId, std::string name, std::string why);
  // Views already said are not said again.
  void ViewsPassedOver(long lumProjectId, std::string project, std::vector<long> views, std::string why);
  // Adds the counts to the table's entry (the same database and table add up).
  void DefinitionRows(const DefinitionCounts& counts);

  // The reconciliation of this run (empty until one runs).
  Verification& GetVerification() { return verification_; }
  const Verification& GetVerification() const { return verification_; }
  // A path beside the report for a file of this run: "TwLUMToKelvra_<start>_<part><extension>" in the
  // report folder; empty without a report folder.
  std::filesystem::path FilePath(const std::string& part, const std::string& extension) const;

  Outcome GetOutcome() const { return outcome_; }
  const std::string& Why() const { return why_; }
  const std::vector<std::string>& NotDone() const { return notDone_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  const std::vector<ProjectNote>& ProjectsNotCreated() const { return projectsNotCreated_; }
  const std::vector<ViewsNote>& ViewsPassedOver() const { return viewsPassedOver_; }
  const std::vector<DefinitionCounts>& DefinitionsImported() const { return definitions_; }

  // A conflicting row for the table's reject file: the header (key and copied columns) is written with
  // the first row. Values are written as given (callers mask secrets).
  void Reject(TableReport& table, const std::vector<std::string>& columns,
              const std::vector<std::string>& values);

  // Ends the run: the end time is taken, open reject files are closed. Later calls change nothing.
  void Finish(long failuresReported, std::string logPath);
  double Seconds() const;
  long FailuresReported() const { return failures_; }

  // The summary: a title line with the outcome and time, a table with a line per table, the LUM
  // projects not created, the web views passed over, the definitions imported into each database
  // (totals, and the tables with refused rows), the notes, what was not done, and where the log and
  // the report are.
  std::vector<std::string> SummaryLines() const;
  // The report as JSON text.
  std::string Json() const;
  // Writes the JSON report into the report folder ("TwLUMToKelvra_<start>.json"; a second run started
  // in the same second gets "_2" and so on). Returns its path; empty when nothing could be written
  // (whyNot then says why) or there is no report folder.
  std::filesystem::path WriteJson(std::string* whyNot = nullptr);
  const std::filesystem::path& JsonPath() const { return jsonPath_; }

 private:
  struct RejectWriter;
  std::filesystem::path FreeName(const std::string& stem, const std::string& extension) const;

  std::string migration_;
  std::filesystem::path folder_;
  std::string runId_;
  std::string fileStem_;  // TwLUMToKelvra_<yyyyMMdd_HHmmss>
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point startedSteady_;
  std::chrono::steady_clock::time_point endedSteady_;
  bool finished_ = false;
  ProgressListener* listener_ = nullptr;
  std::vector<std::unique_ptr<TableReport>> tables_;
  std::vector<std::unique_ptr<RejectWriter>> rejects_;
  Outcome outcome_ = Outcome::Finished;
  std::string why_;
  std::vector<std::string> notDone_;
  std::vector<std::string> notes_;
  std::vector<ProjectNote> projectsNotCreated_;
  std::vector<ViewsNote> viewsPassedOver_;
  std::vector<DefinitionCounts> definitions_;
  long failures_ = 0;
  std::string logPath_;
  std::filesystem::path jsonPath_;
  Verification verification_;
  bool reconciliationOnly_ = false;
};

// The current report: the installed one, else a scratch report.
RunReport& Current();

// Installs a report as the current one for the scope's life (the previous one comes back after).
class ScopedCurrentReport {
 public:
  explicit ScopedCurrentReport(RunReport& report);
  ~ScopedCurrentReport();
  ScopedCurrentReport(const ScopedCurrentReport&) = delete;
  ScopedCurrentReport& operator=(const ScopedCurrentReport&) = delete;

 private:
  RunReport* previous_;
};

// The entry of one table copy in the current report, with the listener told as it goes.
class TableCopy {
 public:
  TableCopy(const std::string& database, const std::string& table, std::int64_t toDo);
  TableCopy(const TableCopy&) = delete;
  TableCopy& operator=(const TableCopy&) = delete;
  // A copy left without End (a failure ended it) is ended then, as not done.
  ~TableCopy();

  void RowRead();
  void Copied();
  void AlreadyPresent();
  void Refused(std::string key, std::string why);
  // A conflict: the key is present with other content. The row's columns and values go to the table's
  // reject file.
  void Conflict(std::string key, std::string why, const std::vector<std::string>& columns,
                const std::vector<std::string>& values);
  void ValueDropped(std::string key, std::string column);
  // Rows read and copied together (a copy the database server makes in one statement, counted as its
  // rows arrive); the listener is told once.
  void RowsCopied(std::int64_t rows);
  // A row read and left out on purpose (a setting Kelvra does not have); the first reason is kept.
  void NotCopied(std::string why);
  void End(bool interrupted = false);

  const TableReport& Entry() const { return *entry_; }

 private:
  void Told();
  RunReport& report_;
  TableReport* entry_;
  bool ended_ = false;
};

// The rows of one template file imported into a definitions table, counted row by row and added to
// the current report when it goes (also when a failure ends the import).
class DefinitionImport {
 public:
  DefinitionImport(std::string database, std::string table);
  ~DefinitionImport();
  DefinitionImport(const DefinitionImport&) = delete;
  DefinitionImport& operator=(const DefinitionImport&) = delete;

  void New() {
    ++counts_.read;
    ++counts_.imported;
  }
  void AlreadyPresent() {
    ++counts_.read;
    ++counts_.alreadyPresent;
  }
  void Refused() {
    ++counts_.read;
    ++counts_.refused;
  }

 private:
  DefinitionCounts counts_;
};

}  // namespace tw::run
