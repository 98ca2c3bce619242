/*
 * Brackets a migration, or a reconciliation run alone, with a run report, a baseline and closing
 * messages. The constructor installs the report and makes sure of the baseline before the
 * migration writes; End takes the report down, reconciles, finishes it, and only then prints and
 * logs from it. Both paths need the global session for their log lines and reconciliation, and
 * count failures as the growth of the ErrorReporter singleton's total. Results for the caller go
 * into the shared environment: the outcome of a migration, and a flag when a reconciliation finds
 * differences.
 */
#include "shell/run_frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/helpers/error_reporter.h"
#include "shell/components_adapter.h"
#include "verify/reconciliation.h"

namespace tw {

namespace {

// The folder of the server's error log, where the run's reports go; none without a session.
std::filesystem::path ReportFolder() {
  if (!basMain::gSession) return {};
  return ServerLogPath(*basMain::gSession).parent_path();
}

// Gives an empty text when there is no session or the log was not written, so the report never
// names a log that this check did not confirm.
std::string LogPathText() {
  if (!basMain::gSession || !ServerLogWritten(*basMain::gSession)) return {};
  return std::filesystem::absolute(ServerLogPath(*basMain::gSession)).string();
}

// A name that matches none of the three choices gives nullopt, and the frame then skips both the
// baseline and the reconciliation.
std::optional<verify::Scope> ScopeOf(std::string_view migration) {
  if (migration == basMain::ChoiceName(MenuChoice::Users)) return verify::Scope::Users;
  if (migration == basMain::ChoiceName(MenuChoice::Projects)) return verify::Scope::Projects;
  if (migration == basMain::ChoiceName(MenuChoice::WebViews)) return verify::Scope::WebViews;
  return std::nullopt;
}

verify::Scope ScopeOf(MenuChoice choice) {
  switch (choice) {
    case MenuChoice::Users:
      return verify::Scope::Users;
    case MenuChoice::Projects:
      return verify::Scope::Projects;
    case MenuChoice::WebViews:
      return verify::Scope::WebViews;
  }
  // Reached only by a value outside the three cases above; it keeps every path returning a scope.
  return verify::Scope::Users;
}

// The verdict line of a reconciliation.
std::string VerdictLine(const run::Verification& v) {
  // The reason is tested first because a reconciliation that failed may have no tables, and zero
  // differing tables would otherwise read as equal.
  if (!v.why.empty()) return "the reconciliation could not be done: " + v.why;
  std::size_t differing = 0;
  // Counts the unequal tables: with 5 tables of which 2 are unequal, the line says "differences in
  // 2 of 5 tables".
  for (const run::VerifiedTable& t : v.tables) differing += t.Equal() ? 0 : 1;
  if (differing == 0) return fmt::format("the reconciliation verified {} tables: equal", v.tables.size());
  return fmt::format(
      "the reconciliation found differences in {} of {} tables (see the summary and the report)", differing,
      v.tables.size());
}

}  // namespace

// Members are initialised in the order the class declares them, so migration_ must stay declared
// before report_. The report takes its name from migration_ because the parameter has been moved
// from by then.
RunFrame::RunFrame(basMain::Environment& environment, std::string migration, Console* console)
    : environment_(environment),
      console_(console != nullptr ? *console : environment.GetConsole()),
      migration_(std::move(migration)),
      report_(std::make_unique<run::RunReport>(migration_, ReportFolder())),
      failuresBefore_(ErrorReporter::Instance().FailureCount()) {
  current_.emplace(*report_);
  Log(kEventInformation, fmt::format("Run {} started: {} migration", report_->RunId(), migration_));
  // Kelvra's own rows, before the first migration writes into the installation.
  if (basMain::gSession && ScopeOf(migration_)) verify::EnsureBaseline(*basMain::gSession, ReportFolder());
}

// An exception leaving a destructor ends the program, so whatever End throws is swallowed here.
RunFrame::~RunFrame() {
  try {
    End();
  } catch (...) {
    // The frame's lines are the least of it when the migration has raised.
  }
}

void RunFrame::Log(Long eventType, const std::string& text) const {
  if (basMain::gSession) WriteToServerLog(*basMain::gSession, eventType, text);
}

void RunFrame::End() {
  if (ended_) return;
  // Set before any work, so that the destructor neither repeats an End already called nor starts
  // again one that threw halfway.
  ended_ = true;
  current_.reset();
  run::RunReport& report = *report_;
  // What the migration did, reconciled (unless it could not start or was stopped).
  const std::optional<verify::Scope> scope = ScopeOf(migration_);
  // A migration that did not finish is reconciled too, since it may have written rows; a stop
  // request rules it out whatever the outcome says.
  if (basMain::gSession && scope && !run::StopRequested() &&
      (report.GetOutcome() == run::Outcome::Finished ||
       report.GetOutcome() == run::Outcome::CouldNotFinish)) {
    verify::Reconcile(*basMain::gSession, {*scope}, ReportFolder(), report);
    if (report.GetVerification().Differs()) environment_.reconciliationDiffers = true;
  }
  // Taken after the reconciliation, so failures reported during it count as well. With 3 failures
  // before the run and 5 now, this run has 2.
  const Long failures = ErrorReporter::Instance().FailureCount() - failuresBefore_;
  report.Finish(failures, LogPathText());
  std::string whyNoJson;
  // A run that copied nothing is written down too when it reported failures (every view refused, say).
  if (!report.Tables().empty() || report.GetOutcome() != run::Outcome::Finished || failures > 0) {
    // An empty whyNoJson afterwards means there is nothing to complain of; the error line below
    // depends on that.
    report.WriteJson(&whyNoJson);
  }

  const std::string counted = fmt::format("{} {} reported", failures, failures == 1 ? "failure" : "failures");
  switch (report.GetOutcome()) {
    case run::Outcome::Finished:
      console_.WriteLine(fmt::format("The {} migration has finished: {}.", migration_, counted));
      break;
    case run::Outcome::CouldNotStart:
      console_.WriteLine(fmt::format("The {} migration could not start: {}", migration_, report.Why()));
      break;
    case run::Outcome::CouldNotFinish:
      console_.WriteLine(fmt::format("The {} migration did not finish: {}.", migration_, counted));
      break;
    case run::Outcome::Interrupted:
      console_.WriteLine(fmt::format("The {} migration was interrupted: {}; running it again completes it.",
                                     migration_, counted));
      break;
  }
  const std::vector<std::string> summary = report.SummaryLines();
  // A run that copied nothing and ended as it should is said by its closing line alone.
  const bool more =
      !report.Tables().empty() || report.GetOutcome() != run::Outcome::Finished || !report.Notes().empty();
  // The log receives every summary line, even when the console is spared them.
  for (const std::string& line : summary) {
    if (more) console_.WriteLine(line);
    Log(kEventInformation, line);
  }
  if (report.GetVerification().done)
    console_.WriteLine("The " + migration_ + " migration: " + VerdictLine(report.GetVerification()) + ".");
  if (!whyNoJson.empty())
    console_.WriteErrorLine("The run's report could not be written: " + whyNoJson + ".");
  Log(report.GetOutcome() == run::Outcome::Finished ? kEventInformation : kEventWarning,
      fmt::format(
          "Run {} ended: {}; {}{}", report.RunId(), run::OutcomeText(report.GetOutcome()), counted,
          report.JsonPath().empty() ? std::string() : "; the report is " + report.JsonPath().string()));
  environment_.outcomes.push_back(report.GetOutcome());
}

void RunReconciliation(basMain::Environment& environment, const std::vector<MenuChoice>& choices) {
  Console& console = environment.GetConsole();
  if (!basMain::gSession) return;
  std::vector<verify::Scope> scopes;
  std::string names;
  for (MenuChoice c : choices) {
    const verify::Scope s = ScopeOf(c);
    // A repeated choice is dropped: Users, Projects, Users reconciles two scopes and names each
    // once.
    if (std::find(scopes.begin(), scopes.end(), s) != scopes.end()) continue;
    scopes.push_back(s);
    names += (names.empty() ? "" : ", ") + std::string(verify::ScopeName(s));
  }
  run::RunReport report("Reconciliation", ReportFolder());
  report.SetReconciliationOnly();
  run::ScopedCurrentReport current(report);
  const Long failuresBefore = ErrorReporter::Instance().FailureCount();
  auto log = [](Long type, const std::string& text) {
    if (basMain::gSession) WriteToServerLog(*basMain::gSession, type, text);
  };
  log(kEventInformation, fmt::format("Run {} started: reconciliation of {}", report.RunId(), names));
  console.WriteLine("Reconciling " + names + "...");
  verify::EnsureBaseline(*basMain::gSession, ReportFolder());
  verify::Reconcile(*basMain::gSession, scopes, ReportFolder(), report);
  const run::Verification& v = report.GetVerification();
  // The flag is only ever raised here, never cleared, so a later equal result does not hide an
  // earlier difference.
  if (v.Differs()) environment.reconciliationDiffers = true;
  const Long failures = ErrorReporter::Instance().FailureCount() - failuresBefore;
  report.Finish(failures, LogPathText());
  std::string whyNoJson;
  report.WriteJson(&whyNoJson);
  console.WriteLine("The reconciliation has finished: " + VerdictLine(v) + ".");
  for (const std::string& line : report.SummaryLines()) {
    console.WriteLine(line);
    log(kEventInformation, line);
  }
  if (!whyNoJson.empty()) console.WriteErrorLine("The run's report could not be written: " + whyNoJson + ".");
  log(v.Differs() ? kEventWarning : kEventInformation,
      fmt::format(
          "Run {} ended: {}{}", report.RunId(), VerdictLine(v),
          report.JsonPath().empty() ? std::string() : "; the report is " + report.JsonPath().string()));
}

}  // namespace tw
