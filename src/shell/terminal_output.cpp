#include "shell/terminal_output.h"

#include <fmt/format.h>

#include <cstdint>

namespace tw {

namespace {

// One line, whatever the texts hold (line breaks or escape sequences from database contents).
std::string OneLine(std::string_view text) {
  return Console::FitLine(text, static_cast<int>(text.size()));
}

// The text as lines of their own (a notice may hold line breaks), each made safe for the terminal.
std::string SafeLines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += OneLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

bool TerminalSink::IsFailure(const Report& report) {
  return report.error.has_value() || report.eventType == kEventError || report.eventType == kEventWarning;
}

std::string TerminalSink::FailureLine(const Report& report) {
  const char* kind = report.eventType == kEventError ? "Error" : "Warning";
  std::string line = fmt::format("{}: {}", kind, report.source);
  if (report.error) {
    const ErrorInfo& e = *report.error;
    if (!e.description.empty()) line += fmt::format(": {}", e.description);
    // The numbers of the data-access layer and the system are known in their hexadecimal form.
    line += e.number < 0 ? fmt::format(" (error 0x{:08X}", static_cast<std::uint32_t>(e.number))
                         : fmt::format(" (error {}", e.number);
    if (!e.source.empty()) line += fmt::format(", {}", e.source);
    line += ')';
  }
  return OneLine(line);
}

void TerminalSink::Record(const Report& report) {
  if (IsFailure(report)) {
    console_.WriteErrorLine(FailureLine(report));
  } else if (!console_.StatusInPlace()) {
    console_.WriteLine(OneLine(report.source));
  }
}

void ConsoleNotice::ShowMessage(std::string_view text) {
  if (keep_) keep_(text);
  if (!console_.Interactive() || attended_ == Attended::No || inputEnded_) {
    console_.WriteLine(SafeLines(text));
    return;
  }
  std::string ignored;
  if (!console_.Prompt(SafeLines(text) + "\n[OK: press Enter] ", ignored)) inputEnded_ = true;
}

}  // namespace tw
