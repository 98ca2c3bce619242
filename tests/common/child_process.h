// Running a program of the build as a child process through the shell, with no terminal on any of its
// streams, and what it leaves: its exit code and the texts of its standard output and error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace tw::test
