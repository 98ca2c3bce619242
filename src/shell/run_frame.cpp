#include "shell/run_frame.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "shell/components_adapter.h"

namespace tw {

namespace {

// The folder of the server's error log, where the run's reports go; none without a session.
std::filesystem::path ReportFolder() {
  if (!basMain::gSession) return {};
  return ServerLogPath(*basMain::gSession).parent_path();
}

std::string LogPathText() {
  if (!basMain::gSession || !ServerLogWritten(*basMain::gSession)) return {};
  return std::filesystem::absolute(ServerLogPath(*basMain::gSession)).string();
}

}  // namespace

RunFrame::RunFrame(basMain::Environment& environment, std::string migration, Console* console)
    : environment_(environment),
      console_(console != nullptr ? *console : environment.GetConsole()),
      migration_(std::move(migration)),
      report_(std::make_unique<run::RunReport>(migration_, ReportFolder())),
      failuresBefore_(ErrorReporter::Instance().FailureCount()) {
  current_.emplace(*report_);
  Log(kEventInformation, fmt::format("Run {} started: {} migration", report_->RunId(), migration_));
}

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
  ended_ = true;
  current_.reset();
  run::RunReport& report = *report_;
  const Long failures = ErrorReporter::Instance().FailureCount() - failuresBefore_;
  report.Finish(failures, LogPathText());
  std::string whyNoJson;
  // A run that copied nothing is written down too when it reported failures (every view refused, say).
  if (!report.Tables().empty() || report.GetOutcome() != run::Outcome::Finished || failures > 0) {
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
      console_.WriteLine(
          fmt::format("The {} migration was interrupted: {}; running it again completes it.", migration_, counted));
      break;
  }
  const std::vector<std::string> summary = report.SummaryLines();
  // A run that copied nothing and ended as it should is said by its closing line alone.
  const bool more = !report.Tables().empty() || report.GetOutcome() != run::Outcome::Finished ||
                    !report.Notes().empty();
  for (const std::string& line : summary) {
    if (more) console_.WriteLine(line);
    Log(kEventInformation, line);
  }
  if (!whyNoJson.empty()) console_.WriteErrorLine("The run's report could not be written: " + whyNoJson + ".");
  Log(report.GetOutcome() == run::Outcome::Finished ? kEventInformation : kEventWarning,
      fmt::format("Run {} ended: {}; {}{}", report.RunId(), run::OutcomeText(report.GetOutcome()), counted,
                  report.JsonPath().empty() ? std::string() : "; the report is " + report.JsonPath().string()));
  environment_.outcomes.push_back(report.GetOutcome());
}

}  // namespace tw
