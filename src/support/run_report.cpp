/*
 * Collects what a run did and turns it into summary lines for people and a JSON document for
 * programs. Copying code reaches the report through Current(): a TableCopy counts rows into its
 * table's entry and tells the progress listener, a DefinitionImport hands over its counts when it
 * ends, and conflicting rows go straight to a CSV file per table. Finish freezes the duration and
 * stores the failure count and log path, so it belongs before WriteJson and SummaryLines;
 * WriteJson comes before SummaryLines if the summary is to name the report. The current report is
 * a plain global pointer without a lock; the stop flag is atomic.
 */
#include "support/run_report.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "core/error.h"

namespace tw::run {

namespace {

std::atomic<bool> gStopRequested{false};
// A store that needed a lock could hang in a signal handler when the interrupted thread holds that
// same lock.
static_assert(std::atomic<bool>::is_always_lock_free, "a stop request is made from a signal handler");

// Not owned. Null means that no report is current, and Current() then hands out Scratch().
RunReport* gCurrent = nullptr;

// Lets code count rows without asking whether a report exists. The empty folder makes Reject,
// FilePath and WriteJson return before they touch the disk. The object lives as long as the
// process, so counts made without a current report add up in it.
RunReport& Scratch() {
  static RunReport scratch("", {});
  return scratch;
}

// localtime_r fills the caller's struct, where localtime would share one static buffer between
// callers.
std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t time = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

// 40000 -> "40,000".
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from there to the end are a multiple of three:
    // in 40000 that is i = 2, with three left. The test i > 0 keeps 100000 from starting with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// A table label as it may stand in a file name: letters, digits, '_', '-' and '.', never leading '.'.
std::string FileNamePart(std::string_view label) {
  std::string out;
  for (unsigned char c : label) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores and a path separator
    // becomes one. Different labels can end up the same ("A B" and "A_B"); FreeName then numbers
    // the files.
    out += plain ? static_cast<char>(c) : '_';
  }
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  if (out.size() > 100) out.resize(100);
  return out;
}

// A field with a comma, a quote or a line break is put in quotes and its own quotes are doubled:
// a"b becomes "a""b". Other fields stay as they are.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A line break inside a value survives, because CsvField quotes it; one record can therefore span
// several lines of the file.
std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

// Starting from array() makes an empty list come out as [] and not as null. The ordered type keeps
// key before message; the default JSON type would sort the names.
nlohmann::ordered_json NotesJson(const std::vector<RowNote>& notes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RowNote& n : notes) out.push_back({{"key", n.key}, {"message", n.message}});
  return out;
}

}  // namespace

// A reason for not being done counts as a difference, so a reconciliation that did not take place
// does not pass for equal. Without a reason and without tables the answer is false.
bool Verification::Differs() const {
  if (!why.empty()) return true;
  for (const VerifiedTable& t : tables) {
    if (!t.Equal()) return true;
  }
  return false;
}

namespace {

// "differs: 3 rows, 2 references (first: nID=5, nID=7, nID=9)".
std::string VerdictText(const VerifiedTable& t) {
  if (t.Equal()) return "verified: equal";
  if (!t.notVerified.empty()) return "not verified: " + t.notVerified;
  std::string text = fmt::format("differs: {} {}, {} {}", Grouped(t.DifferingRows()),
                                 t.DifferingRows() == 1 ? "row" : "rows", Grouped(t.references),
                                 t.references == 1 ? "reference" : "references");
  std::string keys;
  // Names at most three keys. A key's tail from " (Kelvra " on is cut here, so "nID=5 (Kelvra 12)"
  // shows as "nID=5"; the JSON report keeps the whole key.
  for (std::size_t i = 0; i < t.first.size() && i < 3; ++i) {
    std::string key = t.first[i].key;
    const std::size_t other = key.find(" (Kelvra ");
    if (other != std::string::npos) key.resize(other);
    keys += (keys.empty() ? "" : "; ") + key;
  }
  if (!keys.empty()) text += " (first: " + keys + ")";
  return text;
}

void AddVerificationLines(const Verification& v, std::vector<std::string>& lines) {
  std::string scopes;
  for (const std::string& s : v.scopes) scopes += (scopes.empty() ? "" : ", ") + s;
  // With a reason present, this is the only line added; the tables, baseline and notes are not
  // looked at.
  if (!v.why.empty()) {
    lines.push_back(fmt::format("  Reconciliation ({}): not done: {}", scopes, v.why));
    return;
  }
  std::size_t differing = 0;
  std::int64_t leftOut = 0;
  for (const VerifiedTable& t : v.tables) {
    if (!t.Equal()) ++differing;
    leftOut += t.leftOut;
  }
  lines.push_back(fmt::format("  Reconciliation ({}) in {:.2f} s: {} of {} {} {}", scopes, v.seconds,
                              Grouped(static_cast<std::int64_t>(v.tables.size() - differing)),
                              Grouped(static_cast<std::int64_t>(v.tables.size())),
                              v.tables.size() == 1 ? "table" : "tables",
                              differing == 0 ? "verified: equal" : "equal, the others differ"));
  lines.push_back("    Baseline: " + v.baseline);
  // One line per database for its equal tables, one per table that differs.
  std::size_t i = 0;
  // Each turn handles one group, the neighbouring tables i to end - 1 that share database and
  // project. The tables must arrive grouped: a database that turns up again further on gets a
  // second set of lines. A table matches itself, so end moves at least one past i and the loop
  // comes to an end.
  while (i < v.tables.size()) {
    std::size_t end = i;
    while (end < v.tables.size() && v.tables[end].database == v.tables[i].database &&
           v.tables[end].project == v.tables[i].project) {
      ++end;
    }
    // The project is added in brackets only when the database name does not already begin with it;
    // find() == 0 means just that. Database "Alpha_Data" with project "Alpha" stays as it is, with
    // project "Beta" it becomes "Alpha_Data (Beta)".
    const std::string where =
        v.tables[i].project.empty() || v.tables[i].database.find(v.tables[i].project) == 0
            ? v.tables[i].database
            : v.tables[i].database + " (" + v.tables[i].project + ")";
    std::int64_t equal = 0;
    for (std::size_t k = i; k < end; ++k) equal += v.tables[k].Equal() ? 1 : 0;
    if (equal > 0) {
      lines.push_back(fmt::format("    {}: {} {} verified: equal", where, Grouped(equal),
                                  equal == 1 ? "table" : "tables"));
    }
    for (std::size_t k = i; k < end; ++k) {
      if (!v.tables[k].Equal())
        lines.push_back(fmt::format("    {}.{}: {}", where, v.tables[k].table, VerdictText(v.tables[k])));
    }
    i = end;
  }
  lines.push_back(fmt::format("    Left out by design: {} LUM {} (the rules are in the report)",
                              Grouped(leftOut), leftOut == 1 ? "row" : "rows"));
  for (const std::string& note : v.notes) lines.push_back("    Note: " + note);
  if (!v.idMaps.empty()) {
    lines.push_back(fmt::format("    ID maps: {} files beside the report ({} ...)", v.idMaps.size(),
                                v.idMaps.front().filename().string()));
  }
}

nlohmann::ordered_json VerificationJson(const Verification& v) {
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  for (const VerifiedTable& t : v.tables) {
    // Starting from object() makes a table without left-out rows show {} and not null.
    nlohmann::ordered_json by = nlohmann::ordered_json::object();
    for (const auto& [rule, n] : t.leftOutBy) by[rule] = n;
    tables.push_back({{"scope", t.scope},
                      {"project", t.project},
                      {"database", t.database},
                      {"table", t.table},
                      {"verdict", t.Equal() ? "equal" : "differs"},
                      {"lumRows", t.lumRows},
                      {"kelvraRows", t.kelvraRows},
                      {"compared", t.compared},
                      {"leftOutByDesign", t.leftOut},
                      {"leftOutBy", std::move(by)},
                      {"missing", t.missing},
                      {"arrivedMoreThanOnce", t.duplicates},
                      {"valuesDiffer", t.differing},
                      {"references", t.references},
                      {"unexplained", t.unexplained},
                      {"kelvraOwnChanged", t.ownChanged},
                      {"kelvraOwnVanished", t.ownVanished},
                      {"kelvraOwnGainedChildRows", t.ownGainedChildren},
                      {"valuesDropped", t.valuesDropped},
                      {"notVerified", t.notVerified},
                      {"firstDifferences", NotesJson(t.first)}});
  }
  std::vector<std::string> maps;
  for (const auto& m : v.idMaps) maps.push_back(m.string());
  // The verdict looks at why first, because Differs() is also true for a reconciliation that was
  // not done. The seconds are cut, not rounded, to milliseconds: 1.2349 becomes 1.234.
  return {{"scopes", v.scopes},
          {"verdict", !v.why.empty() ? "not done" : (v.Differs() ? "differs" : "equal")},
          {"why", v.why},
          {"seconds", static_cast<double>(static_cast<long long>(v.seconds * 1000)) / 1000.0},
          {"baseline", v.baseline},
          {"hasBaseline", v.hasBaseline},
          {"notes", v.notes},
          {"idMaps", std::move(maps)},
          {"tables", std::move(tables)}};
}

}  // namespace

// One atomic store and nothing else, since a signal handler may neither allocate nor log. It only
// leaves a request: working code has to ask StopRequested() at points where it can stop, and the
// request stands until ClearStopRequest().
void RequestStop() noexcept {
  gStopRequested.store(true);
}
bool StopRequested() noexcept {
  return gStopRequested.load();
}
void ClearStopRequest() noexcept {
  gStopRequested.store(false);
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Finished:
      return "finished";
    case Outcome::CouldNotStart:
      return "could not start";
    case Outcome::CouldNotFinish:
      return "could not finish";
    case Outcome::Interrupted:
      return "interrupted";
  }
  // The switch has no default, so the compiler can warn when a new Outcome lacks its text. This
  // line is reached only by a value outside the enum.
  return "";
}

// Serves the summary and, through FileNamePart, the name of the reject file. Without a database
// there is no leading dot.
std::string TableReport::Label() const {
  return database.empty() ? table : database + "." + table;
}

// The reject file of one table: opened with its first conflict.
struct RunReport::RejectWriter {
  // Reject finds the writer by comparing this address. It stays valid because the report holds
  // each entry through its own unique_ptr.
  TableReport* table = nullptr;
  std::ofstream out;
  // Once set, later rows of the table are no longer written, while its counts go on.
  bool failed = false;
};

// The system clock gives the start time for names and report; the steady clock measures the
// duration, which a change of the system time then cannot distort.
RunReport::RunReport(std::string migration, std::filesystem::path reportFolder)
    : migration_(std::move(migration)),
      folder_(std::move(reportFolder)),
      started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()),
      endedSteady_(startedSteady_) {
  const std::tm local = LocalTime(started_);
  std::random_device random;
  // The four random hex digits make runs started in the same second likely to differ. The file
  // stem has no such part and relies on FreeName to avoid names already in use.
  runId_ = fmt::format("{:%Y%m%d-%H%M%S}-{:04x}", local, random() & 0xFFFF);
  fileStem_ = fmt::format("TwLUMToKelvra_{:%Y%m%d_%H%M%S}", local);
}

// Keeps Current() from returning a report that is gone. A ScopedCurrentReport must still end
// before its report does, and before the report it puts back.
RunReport::~RunReport() {
  if (gCurrent == this) gCurrent = nullptr;
}

// The same pair gives the same entry, so a table copied in several passes adds up in one row of
// the summary. The reference stays valid when more tables are added, as only the unique_ptrs move;
// TableCopy and RejectWriter keep such addresses.
TableReport& RunReport::Table(const std::string& database, const std::string& table) {
  for (const auto& t : tables_) {
    if (t->database == database && t->table == table) return *t;
  }
  auto entry = std::make_unique<TableReport>();
  entry->database = database;
  entry->table = table;
  tables_.push_back(std::move(entry));
  return *tables_.back();
}

// Outcomes have a rank: Interrupted beats CouldNotStart, which beats CouldNotFinish. A call of
// lower rank is dropped whole, its reason included, so the summary keeps the cause that weighs
// most.
void RunReport::CouldNotStart(std::string why) {
  if (outcome_ == Outcome::Interrupted) return;
  outcome_ = Outcome::CouldNotStart;
  why_ = std::move(why);
}

// Replaces the reason and the list of an earlier call; StepNotDone is the one that adds to the
// list.
void RunReport::StepsNotDone(std::string why, std::vector<std::string> steps) {
  if (outcome_ == Outcome::Interrupted || outcome_ == Outcome::CouldNotStart) return;
  outcome_ = Outcome::CouldNotFinish;
  why_ = std::move(why);
  notDone_ = std::move(steps);
}

// Passes the longer list through StepsNotDone so that the rank of outcomes holds here too. Steps
// add up, but the latest reason replaces the one before.
void RunReport::StepNotDone(std::string why, std::string step) {
  std::vector<std::string> steps = notDone_;
  steps.push_back(std::move(step));
  StepsNotDone(std::move(why), std::move(steps));
}

// Has no check of the earlier outcome: an interruption overrides whatever was recorded, reason and
// steps alike.
void RunReport::Interrupted(std::vector<std::string> stepsNotDone) {
  outcome_ = Outcome::Interrupted;
  why_ =
      "a stop was requested (Ctrl-C, SIGTERM or SIGHUP); what was committed stays, and running the migration "
      "again "
      "completes it";
  notDone_ = std::move(stepsNotDone);
}

void RunReport::Note(std::string text) {
  notes_.push_back(std::move(text));
}

// The first reason given for a project id stays; later calls with that id change nothing.
void RunReport::ProjectNotCreated(long lumId, std::string name, std::string why) {
  for (const ProjectNote& p : projectsNotCreated_) {
    if (p.lumId == lumId) return;
  }
  projectsNotCreated_.push_back({lumId, std::move(name), std::move(why)});
}

// Views already noted for the same LUM project are left out, and so are repeats within the call:
// with 7 noted before, the views 7, 9, 9 add a note for 9 alone. When nothing new remains, no note
// is added, even if the reason is a different one.
void RunReport::ViewsPassedOver(long lumProjectId, std::string project, std::vector<long> views,
                                std::string why) {
  std::vector<long> fresh;
  for (long view : views) {
    bool said = std::find(fresh.begin(), fresh.end(), view) != fresh.end();
    for (const ViewsNote& n : viewsPassedOver_) {
      if (!said && n.lumProjectId == lumProjectId)
        said = std::find(n.views.begin(), n.views.end(), view) != n.views.end();
    }
    if (!said) fresh.push_back(view);
  }
  if (fresh.empty()) return;
  viewsPassedOver_.push_back({lumProjectId, std::move(project), std::move(fresh), std::move(why)});
}

// Several imports into the same table of a database add up in one entry, so the summary can count
// entries as tables.
void RunReport::DefinitionRows(const DefinitionCounts& counts) {
  for (DefinitionCounts& d : definitions_) {
    if (d.database == counts.database && d.table == counts.table) {
      d.read += counts.read;
      d.imported += counts.imported;
      d.alreadyPresent += counts.alreadyPresent;
      d.refused += counts.refused;
      return;
    }
  }
  definitions_.push_back(counts);
}

// Only proposes a name. Nothing is created or reserved, so a second call before the file exists
// gives the same path. Without a report folder the path is empty.
std::filesystem::path RunReport::FilePath(const std::string& part, const std::string& extension) const {
  if (folder_.empty()) return {};
  return FreeName(fileStem_ + "_" + FileNamePart(part), extension);
}

std::filesystem::path RunReport::FreeName(const std::string& stem, const std::string& extension) const {
  std::error_code ec;
  std::filesystem::path path = folder_ / (stem + extension);
  // Tries x.json, then x_2.json, x_3.json and so on, with a bound on the attempts. The error_code
  // form of exists() gives false instead of throwing when the folder cannot be examined; the later
  // open then reports the trouble.
  for (int n = 2; std::filesystem::exists(path, ec) && n < 1000; ++n) {
    path = folder_ / fmt::format("{}_{}{}", stem, n, extension);
  }
  return path;
}

// The first conflict of a table opens its file and writes the columns as the heading line; the
// columns of later calls are not used, so they must have the same order.
void RunReport::Reject(TableReport& table, const std::vector<std::string>& columns,
                       const std::vector<std::string>& values) {
  if (folder_.empty()) return;
  RejectWriter* writer = nullptr;
  for (const auto& r : rejects_) {
    if (r->table == &table) writer = r.get();
  }
  if (writer == nullptr) {
    auto made = std::make_unique<RejectWriter>();
    made->table = &table;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // Stored before the file is opened, so the summary can name the file even when opening fails.
    table.rejectFile = FreeName(fileStem_ + "_" + FileNamePart(table.Label()), ".rejects.csv");
    // The rows of a reject file are the administrator's data: readable by the owner only, like the log.
    const int fd = ::open(table.rejectFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      table.rejectFileError = SystemErrorText(errno);
    } else {
      ::close(fd);
      // The open() above creates the file with mode 0600, which an ofstream has no way to ask for.
      // Opening the existing file again leaves its mode as it is.
      made->out.open(table.rejectFile, std::ios::binary | std::ios::trunc);
    }
    // Also true when open() failed, as the stream was then never opened. The writer is kept all
    // the same, so the next conflict finds it and does not try to open the file again.
    made->failed = !made->out.is_open() || !made->out;
    if (!made->failed) made->out << CsvLine(columns);
    if (made->failed && table.rejectFileError.empty()) table.rejectFileError = "the file cannot be opened";
    rejects_.push_back(std::move(made));
    writer = rejects_.back().get();
  }
  if (writer->failed) return;
  // A stream keeps no cause of its own and a successful call need not reset errno, so an old value
  // could be taken for the cause. Zero afterwards means the cause is unknown.
  errno = 0;
  writer->out << CsvLine(values);
  // Flushing row by row shows a full disk at the row concerned, and a run that is killed leaves
  // the earlier rows in the file.
  writer->out.flush();
  if (!writer->out) {
    writer->failed = true;
    table.rejectFileError = errno != 0 ? SystemErrorText(errno) : "the file cannot be written";
  }
}

// Only the first call has an effect. Fixing the end time here makes the summary and the JSON
// report state the same duration, however long writing them takes.
void RunReport::Finish(long failuresReported, std::string logPath) {
  if (finished_) return;
  finished_ = true;
  endedSteady_ = std::chrono::steady_clock::now();
  failures_ = failuresReported;
  logPath_ = std::move(logPath);
  for (const auto& r : rejects_) {
    if (r->out.is_open()) r->out.close();
  }
}

// Before Finish this is the time so far and grows with each call.
double RunReport::Seconds() const {
  const auto end = finished_ ? endedSteady_ : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - startedSteady_).count();
}

std::vector<std::string> RunReport::SummaryLines() const {
  std::vector<std::string> lines;
  std::string title =
      fmt::format("{} (run {}): {} in {:.1f} s",
                  reconciliationOnly_ ? std::string("Reconciliation") : migration_ + " migration", runId_,
                  OutcomeText(outcome_), Seconds());
  if (failures_ > 0)
    title += fmt::format(", {} {} reported", failures_, failures_ == 1 ? "failure" : "failures");
  lines.push_back(title);
  if (!why_.empty()) lines.push_back("  Why: " + why_);
  if (!tables_.empty()) {
    // 5 is the length of the heading "Table", so shorter labels do not make the column narrower
    // than its title.
    std::size_t width = 5;
    for (const auto& t : tables_) width = std::max(width, t->Label().size());
    // The inner {} takes the column width from the next argument. Heading and rows must keep the
    // same widths to line up.
    lines.push_back(fmt::format("  {:<{}}  {:>10}  {:>10}  {:>15}  {:>10}  {:>14}", "Table", width, "Read",
                                "Copied", "Already present", "Refused", "Values dropped"));
    for (const auto& t : tables_) {
      const TableCounts& c = t->counts;
      std::string line = fmt::format("  {:<{}}  {:>10}  {:>10}  {:>15}  {:>10}  {:>14}", t->Label(), width,
                                     Grouped(c.read), Grouped(c.copied), Grouped(c.alreadyPresent),
                                     Grouped(c.refused), Grouped(c.valuesDropped));
      // Tested first, because an interrupted table is not done either.
      if (t->interrupted) {
        line += "  (interrupted)";
      } else if (!t->done) {
        line += "  (not finished)";
      }
      lines.push_back(line);
      if (c.conflicts > 0) {
        std::string where;
        // The error comes first, because rejectFile is set even when the file could not be opened.
        if (!t->rejectFileError.empty()) {
          where = "; the reject file " + t->rejectFile.string() + " could not be written (" +
                  t->rejectFileError + "), the first of them are in the report";
        } else if (!t->rejectFile.empty()) {
          where = "; they are in " + t->rejectFile.string();
        }
        lines.push_back(fmt::format("    {} of the refused {} a key already present with other content{}",
                                    Grouped(c.conflicts), c.conflicts == 1 ? "rows holds" : "rows hold",
                                    where));
      }
      if (c.notCopied > 0) {
        lines.push_back(fmt::format("    {} of the rows read {} not copied: {}", Grouped(c.notCopied),
                                    c.notCopied == 1 ? "was" : "were", t->notCopiedWhy));
      }
    }
  }
  if (!projectsNotCreated_.empty()) {
    lines.push_back("  LUM projects not created:");
    for (const ProjectNote& p : projectsNotCreated_) {
      lines.push_back(fmt::format("    {} (LUM project {}): {}", p.name, p.lumId, p.why));
    }
  }
  if (!viewsPassedOver_.empty()) {
    lines.push_back("  Web views passed over:");
    for (const ViewsNote& v : viewsPassedOver_) {
      lines.push_back(fmt::format("    {} {} of {}: {}", v.views.size() == 1 ? "LUM view" : "LUM views",
                                  fmt::join(v.views, ", "), v.project, v.why));
    }
  }
  if (!definitions_.empty()) {
    lines.push_back("  Definitions imported from the template files:");
    // One line per database in the order they were first imported into, with the tables that refused rows.
    std::vector<std::string> databases;
    // Databases are listed by first appearance, not sorted. The entries of one database need not
    // be neighbours, since the loop below goes through all definitions for each name.
    for (const DefinitionCounts& d : definitions_) {
      if (std::find(databases.begin(), databases.end(), d.database) == databases.end())
        databases.push_back(d.database);
    }
    for (const std::string& database : databases) {
      DefinitionCounts total;
      std::size_t tables = 0;
      std::vector<std::string> refusing;
      for (const DefinitionCounts& d : definitions_) {
        if (d.database != database) continue;
        ++tables;
        total.read += d.read;
        total.imported += d.imported;
        total.alreadyPresent += d.alreadyPresent;
        total.refused += d.refused;
        if (d.refused > 0) refusing.push_back(fmt::format("{} {}", d.table, Grouped(d.refused)));
      }
      lines.push_back(fmt::format("    {}: {} {}, {} {} read: {} new, {} already present, {} refused",
                                  database, tables, tables == 1 ? "table" : "tables", Grouped(total.read),
                                  total.read == 1 ? "row" : "rows", Grouped(total.imported),
                                  Grouped(total.alreadyPresent), Grouped(total.refused)));
      if (!refusing.empty()) lines.push_back(fmt::format("      refused in {}", fmt::join(refusing, ", ")));
    }
  }
  for (const std::string& note : notes_) lines.push_back("  Note: " + note);
  // A reconciliation that was asked for but has a reason for not being carried out still gets its
  // line here.
  if (verification_.done) AddVerificationLines(verification_, lines);
  if (!notDone_.empty()) {
    std::string steps;
    for (const std::string& s : notDone_) steps += (steps.empty() ? "" : "; ") + s;
    lines.push_back("  Not done: " + steps);
  }
  if (!logPath_.empty()) lines.push_back("  The error log: " + logPath_);
  // Empty until WriteJson has succeeded, so a summary made earlier lacks this line.
  if (!jsonPath_.empty()) lines.push_back("  The report: " + jsonPath_.string());
  return lines;
}

std::string RunReport::Json() const {
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  for (const auto& t : tables_) {
    const TableCounts& c = t->counts;
    nlohmann::ordered_json entry = {
        {"database", t->database},
        {"table", t->table},
        {"rowsToDo", c.toDo},
        {"read", c.read},
        {"copied", c.copied},
        {"alreadyPresent", c.alreadyPresent},
        {"refused", c.refused},
        {"conflicts", c.conflicts},
        {"valuesDropped", c.valuesDropped},
        {"notCopied", c.notCopied},
        {"notCopiedWhy", t->notCopiedWhy},
        {"state", t->interrupted ? "interrupted" : (t->done ? "done" : "not finished")},
        {"firstFailures", NotesJson(t->failures)},
        {"firstConflicts", NotesJson(t->conflicts)},
        {"firstValuesDropped", NotesJson(t->dropped)}};
    // These two names appear only when set, so a reader of the report must treat them as optional.
    if (!t->rejectFile.empty()) entry["rejectFile"] = t->rejectFile.string();
    if (!t->rejectFileError.empty()) entry["rejectFileError"] = t->rejectFileError;
    tables.push_back(std::move(entry));
  }
  nlohmann::ordered_json projects = nlohmann::ordered_json::array();
  for (const ProjectNote& p : projectsNotCreated_) {
    projects.push_back({{"lumId", p.lumId}, {"name", p.name}, {"why", p.why}});
  }
  nlohmann::ordered_json views = nlohmann::ordered_json::array();
  for (const ViewsNote& v : viewsPassedOver_) {
    views.push_back(
        {{"lumProjectId", v.lumProjectId}, {"project", v.project}, {"views", v.views}, {"why", v.why}});
  }
  nlohmann::ordered_json definitions = nlohmann::ordered_json::array();
  for (const DefinitionCounts& d : definitions_) {
    definitions.push_back({{"database", d.database},
                           {"table", d.table},
                           {"read", d.read},
                           {"imported", d.imported},
                           {"alreadyPresent", d.alreadyPresent},
                           {"refused", d.refused}});
  }
  // Local time, written below without a zone offset.
  const std::tm start = LocalTime(started_);
  nlohmann::ordered_json report = {
      {"run", runId_},
      {"migration", reconciliationOnly_ ? std::string() : migration_},
      {"started", fmt::format("{:%Y-%m-%dT%H:%M:%S}", start)},
      {"seconds", static_cast<double>(static_cast<long long>(Seconds() * 1000)) / 1000.0},
      {"outcome", OutcomeText(outcome_)},
      {"why", why_},
      {"notDone", notDone_},
      {"notes", notes_},
      {"failuresReported", failures_},
      {"errorLog", logPath_},
      {"tables", std::move(tables)},
      {"projectsNotCreated", std::move(projects)},
      {"webViewsPassedOver", std::move(views)},
      {"definitionsImported", std::move(definitions)}};
  if (verification_.done) report["verification"] = VerificationJson(verification_);
  // dump() throws on text that is not valid UTF-8, so keys, names and reasons must be UTF-8 when
  // they are recorded.
  return report.dump(2) + "\n";
}

// Gives the path written, or an empty path when there is no folder or the write failed; whyNot is
// filled only in the second case and may be null. After a success, a further call rewrites the
// same file instead of taking a new name.
std::filesystem::path RunReport::WriteJson(std::string* whyNot) {
  if (folder_.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const std::filesystem::path path = jsonPath_.empty() ? FreeName(fileStem_, ".json") : jsonPath_;
  // Put back on failure, so the summary does not name a report that was not written.
  const std::filesystem::path previous = jsonPath_;
  jsonPath_ = path;  // the report names itself
  // Readable by the owner only, like the log it sits beside.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::string cause = fd < 0 ? SystemErrorText(errno) : std::string();
  std::ofstream out;
  if (fd >= 0) {
    ::close(fd);
    out.open(path, std::ios::binary | std::ios::trunc);
    errno = 0;
    if (out) out << Json();
    // Closing flushes what is still buffered and marks the stream when that fails, so the checks
    // after it cover the whole write.
    out.close();
    if (!out && errno != 0) cause = SystemErrorText(errno);
  }
  if (fd < 0 || !out) {
    jsonPath_ = previous;
    if (whyNot != nullptr) {
      *whyNot = "the file " + path.string() + " cannot be written" + (cause.empty() ? "" : ": " + cause);
    }
    return {};
  }
  return path;
}

RunReport& Current() {
  return gCurrent != nullptr ? *gCurrent : Scratch();
}

// Scopes can nest: each remembers the report that was current before and puts it back, so they
// must end in reverse order, as local variables do.
ScopedCurrentReport::ScopedCurrentReport(RunReport& report) : previous_(gCurrent) {
  gCurrent = &report;
}
ScopedCurrentReport::~ScopedCurrentReport() {
  gCurrent = previous_;
}

// ----- TableCopy -----

TableCopy::TableCopy(const std::string& database, const std::string& table, std::int64_t toDo)
    : report_(Current()), entry_(&report_.Table(database, table)) {
  TableCounts& c = entry_->counts;
  if (toDo >= 0) c.toDo = (c.toDo < 0 ? 0 : c.toDo) + toDo;
  // A table taken up again loses the state of its last pass until End sets it anew.
  entry_->done = false;
  entry_->interrupted = false;
  if (ProgressListener* l = report_.Listener()) l->TableStarted(*entry_);
}

// Without End(), as when an exception leaves the copy, the listener still hears that the table
// ended. done stays false, so the summary says "not finished".
TableCopy::~TableCopy() {
  if (!ended_) {
    ended_ = true;
    if (ProgressListener* l = report_.Listener()) l->TableEnded(*entry_);
  }
}

// The listener is looked up on each call, and null means that nobody is listening.
void TableCopy::Told() {
  if (ProgressListener* l = report_.Listener()) l->RowsDone(*entry_);
}

// Does not tell the listener; the calls that record the row's result do.
void TableCopy::RowRead() {
  ++entry_->counts.read;
}

void TableCopy::Copied() {
  ++entry_->counts.copied;
  Told();
}

// For whole batches. The rows are counted as read here, so RowRead must not be called for them as
// well; the listener hears of the batch once.
void TableCopy::RowsCopied(std::int64_t rows) {
  entry_->counts.read += rows;
  entry_->counts.copied += rows;
  Told();
}

void TableCopy::AlreadyPresent() {
  ++entry_->counts.alreadyPresent;
  Told();
}

// Every refusal is counted, but only the first kDetailedRows keep key and reason, which bounds the
// memory when a large table fails row after row.
void TableCopy::Refused(std::string key, std::string why) {
  ++entry_->counts.refused;
  if (entry_->failures.size() < RunReport::kDetailedRows)
    entry_->failures.push_back({std::move(key), std::move(why)});
  Told();
}

// A conflict is also a refusal and raises both counts: conflicts is a part of refused, not to be
// added to it. The reject file takes the row even when the list of details is full.
void TableCopy::Conflict(std::string key, std::string why, const std::vector<std::string>& columns,
                         const std::vector<std::string>& values) {
  ++entry_->counts.refused;
  ++entry_->counts.conflicts;
  if (entry_->conflicts.size() < RunReport::kDetailedRows)
    entry_->conflicts.push_back({std::move(key), std::move(why)});
  report_.Reject(*entry_, columns, values);
  Told();
}

// The note's message field holds the column name here. The row itself is counted by another call,
// so the listener is not told.
void TableCopy::ValueDropped(std::string key, std::string column) {
  ++entry_->counts.valuesDropped;
  if (entry_->dropped.size() < RunReport::kDetailedRows)
    entry_->dropped.push_back({std::move(key), std::move(column)});
}

// Only the first reason is kept, and the summary gives it for the whole count.
void TableCopy::NotCopied(std::string why) {
  ++entry_->counts.notCopied;
  if (entry_->notCopiedWhy.empty()) entry_->notCopiedWhy = std::move(why);
}

// Only the first call counts, and it keeps the destructor from telling the listener a second time.
// The state is set before the listener is called, so it sees the final one.
void TableCopy::End(bool interrupted) {
  if (ended_) return;
  ended_ = true;
  entry_->done = !interrupted;
  entry_->interrupted = interrupted;
  if (ProgressListener* l = report_.Listener()) l->TableEnded(*entry_);
}

// ----- DefinitionImport -----

DefinitionImport::DefinitionImport(std::string database, std::string table) {
  counts_.database = std::move(database);
  counts_.table = std::move(table);
}

DefinitionImport::~DefinitionImport() {
  try {
    // The counts go to the report that is current when the import ends, not when it began, and
    // also when an exception ends it. An exception leaving a destructor would terminate the
    // program, hence the catch.
    Current().DefinitionRows(counts_);
  } catch (...) {
    // Out of memory while ending an import: the counts are the least of it.
  }
}

}  // namespace tw::run
