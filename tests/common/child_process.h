// Running a program of the build as a child process through the shell, with no terminal on any of its
// streams, and what it leaves: its exit code and the texts of its standard output and error.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/temp_folder.h"

namespace tw::test {

struct ProcessOutcome {
  int exitCode = -1;  // -1 when the process did not end by itself (a signal)
  std::string out;
  std::string err;
};

// The text as one word of the shell, whatever it holds.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the command line (its words quoted where needed) with standard input from /dev/null and the
// output and error streams written to out.txt and err.txt in the folder.
inline ProcessOutcome RunCommand(const std::string& commandLine, const std::filesystem::path& folder) {
  const std::filesystem::path out = folder / "out.txt";
  const std::filesystem::path err = folder / "err.txt";
  const std::string command =
      commandLine + " </dev/null >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
  const int status = std::system(command.c_str());
  ProcessOutcome outcome;
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  return outcome;
}

struct ChildWork {
  int exitCode = -1;  // -1 when the child did not end by itself (a signal) or could not be made
  long peakKiB = -1;  // the child's peak resident size, -1 when it did not end with exit code 0
  bool Ok() const { return exitCode == 0; }
};

// The exit code of a child whose work threw.
constexpr int kChildWorkThrew = 70;

// Runs the work in a forked copy of this process and waits for it, so that what the work costs (its
// time, its memory, what it changes in the process: limits, user, singletons) stays out of this one.
// The child ends with exit code 0 when the work returns (the work may end it sooner with _exit).
inline ChildWork RunInChild(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    int status = 0;
    try {
      work();
    } catch (...) {
      status = kChildWorkThrew;
    }
    ::_exit(status);
  }
  int status = 0;
  rusage usage{};
  ChildWork outcome;
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return outcome;
  outcome.exitCode = WEXITSTATUS(status);
  if (outcome.exitCode == 0) outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

}  // namespace tw::test
