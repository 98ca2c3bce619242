// How the error reporter and the operator notices reach the terminal.
//
// TerminalSink (level 1): every failure as one line on the error stream; the progress lines of the
// migrations on the output stream when no status line shows them (the output is no terminal).
//
// ConsoleNotice: an operator notice shown on the terminal and acknowledged with Enter; without a
// terminal, or in an unattended run (the migrations named on the command line), it is written as a
// line and passed over, so that a run left alone goes on to its end. Each text is also handed to the
// keeper given (the shell keeps it in the server's error log).
#pragma once

#include <functional>
#include <string>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "shell/console.h"

namespace tw {

class TerminalSink : public ReportSink {
 public:
  explicit TerminalSink(Console& console) : console_(console) {}
  Long Mask() const override { return 1; }
  void Record(const Report& report) override;

  // The line shown for a failure: "Warning: <source>: <description> (error <number>)", a negative
  // number in its hexadecimal form ("error 0x80004005").
  static std::string FailureLine(const Report& report);
  static bool IsFailure(const Report& report);

 private:
  Console& console_;
};

class ConsoleNotice : public OperatorNotice {
 public:
  enum class Attended { Yes, No };
  explicit ConsoleNotice(Console& console, std::function<void(std::string_view)> keep = {},
                         Attended attended = Attended::Yes)
      : console_(console), keep_(std::move(keep)), attended_(attended) {}
  void ShowMessage(std::string_view text) override;

 private:
  Console& console_;
  std::function<void(std::string_view)> keep_;
  Attended attended_;
  bool inputEnded_ = false;
};

}  // namespace tw
