// The operator's terminal: where the menu, the status line, the operator notices and the failure lines
// go, and where the menu choices and the password are read from.
//
// When the output is a terminal, the status line is repainted in place (carriage return, the text cut
// to the terminal's width, clear to end of line), and a line written while it shows is put above it;
// otherwise every status message is a line of its own. Interactive (input and output are a terminal):
// the menu can be shown, and prompts and notices wait for the operator.
//
// The streams are handed in, so that the menu and the runs can be driven by scripted input.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tw {

class Console {
 public:
  struct Options {
    bool interactive = false;
    // The output is a terminal (always so when interactive).
    bool statusInPlace = false;
    // Columns of the terminal; the status line is cut to one less. 0: 80.
    int width = 0;
    // Descriptor of the input terminal (echo is switched off while a secret is read); -1: none.
    int inputFd = -1;
  };

  Console(std::istream& in, std::ostream& out, std::ostream& err, Options options);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The console of the process's own standard streams (interactive when both are a terminal).
  static Console& Standard();

  bool Interactive() const { return options_.interactive; }
  bool StatusInPlace() const { return options_.interactive || options_.statusInPlace; }
  // Characters the status line painted in place may hold: one less than the terminal's columns.
  int StatusColumns() const;

  // A line on the output / error stream; a status line showing stays below it.
  void WriteLine(std::string_view text);
  void WriteErrorLine(std::string_view text);

  // Shows the status message (see above).
  void ShowStatus(std::string_view text);
  // Takes the status line away (the status window is unloaded).
  void ClearStatus();
  bool StatusShown() const { return statusShown_; }

  // Writes the prompt (no line end) and reads one line of input, without its line end. False at the
  // end of input. A status line showing is put back afterwards.
  bool Prompt(std::string_view prompt, std::string& line);
  // The same with echo switched off on a terminal (for a password); the line end is written after it.
  bool PromptSecret(std::string_view prompt, std::string& line);

  // The text as it fits one status line: control characters become spaces, and it is cut (on a
  // character boundary) to at most maxColumns characters.
  static std::string FitLine(std::string_view text, int maxColumns);
  // Characters of a text as FitLine counts them (one per UTF-8 character, one per stray byte).
  static int Columns(std::string_view text);

 private:
  void HideStatusLine();
  void PaintStatusLine();
  bool ReadLine(std::string& line);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  Options options_;
  std::string status_;
  bool statusShown_ = false;
};

}  // namespace tw
