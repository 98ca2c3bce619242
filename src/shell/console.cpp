#include "shell/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <istream>
#include <ostream>

#include "core/text.h"

namespace tw {

namespace {

constexpr const char* kClearLine = "\r\x1b[K";  // back to column 0, clear to end of line

// Echo off on the input terminal for as long as the guard lives. A signal that ends the program while
// echo is off (Ctrl+C at the password prompt) first puts the terminal back.
struct termios gSavedTermios;
volatile sig_atomic_t gEchoOffFd = -1;

extern "C" void RestoreEchoAndReraise(int signo) {
  if (gEchoOffFd >= 0) tcsetattr(gEchoOffFd, TCSANOW, &gSavedTermios);
  signal(signo, SIG_DFL);
  raise(signo);
}

class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (fd < 0 || !isatty(fd) || tcgetattr(fd, &gSavedTermios) != 0) return;
    struct termios quiet = gSavedTermios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    struct sigaction action {};
    action.sa_handler = RestoreEchoAndReraise;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous_[i]);
    gEchoOffFd = fd;
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      Restore();
      return;
    }
    fd_ = fd;
  }
  ~EchoOff() {
    if (fd_ >= 0) Restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool Active() const { return fd_ >= 0; }

 private:
  void Restore() {
    tcsetattr(gEchoOffFd, TCSANOW, &gSavedTermios);
    gEchoOffFd = -1;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  static constexpr int kSignalCount = 4;
  static constexpr int kSignals[kSignalCount] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
  struct sigaction previous_[kSignalCount] {};
  int fd_ = -1;
};

int TerminalColumns(int fd) {
  struct winsize size {};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Console::Console(std::istream& in, std::ostream& out, std::ostream& err, Options options)
    : in_(in), out_(out), err_(err), options_(options) {}

Console& Console::Standard() {
  static Console console(std::cin, std::cout, std::cerr, [] {
    Options options;
    options.statusInPlace = isatty(STDOUT_FILENO) != 0;
    options.interactive = options.statusInPlace && isatty(STDIN_FILENO) != 0;
    options.inputFd = STDIN_FILENO;
    return options;
  }());
  return console;
}

std::string Console::FitLine(std::string_view text, int maxColumns) {
  std::string out;
  out.reserve(text.size());
  int columns = 0;
  std::size_t i = 0;
  while (i < text.size() && columns < maxColumns) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += '?';  // a byte that begins no well-formed UTF-8 character is shown, never handed to the terminal
      i += 1;
    } else if (lead < 0x20 || lead == 0x7F) {
      out += ' ';  // line ends, tabs and escape sequences would break the line painted in place
      i += 1;
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += ' ';  // C1 control characters
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
    ++columns;
  }
  return out;
}

int Console::Columns(std::string_view text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size(); ++columns) {
    const std::size_t length = Utf8SequenceLength(text, i);
    i += length == 0 ? 1 : length;
  }
  return columns;
}

int Console::StatusColumns() const {
  return (options_.width > 0 ? options_.width : TerminalColumns(STDOUT_FILENO)) - 1;
}

void Console::HideStatusLine() {
  if (statusShown_ && StatusInPlace()) {
    out_ << kClearLine;
    out_.flush();
  }
}

void Console::PaintStatusLine() {
  if (!statusShown_ || !StatusInPlace()) return;
  out_ << kClearLine << FitLine(status_, StatusColumns());
  out_.flush();
}

void Console::WriteLine(std::string_view text) {
  HideStatusLine();
  out_ << text << '\n';
  PaintStatusLine();
  out_.flush();
}

void Console::WriteErrorLine(std::string_view text) {
  HideStatusLine();
  err_ << text << '\n';
  err_.flush();
  PaintStatusLine();
}

void Console::ShowStatus(std::string_view text) {
  status_.assign(text);
  statusShown_ = true;
  if (StatusInPlace()) {
    PaintStatusLine();
  } else {
    out_ << FitLine(text, static_cast<int>(text.size())) << '\n';
    out_.flush();
  }
}

void Console::ClearStatus() {
  HideStatusLine();
  status_.clear();
  statusShown_ = false;
}

bool Console::ReadLine(std::string& line) {
  line.clear();
  if (!std::getline(in_, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool Console::Prompt(std::string_view prompt, std::string& line) {
  HideStatusLine();
  out_ << prompt;
  out_.flush();
  const bool ok = ReadLine(line);
  if (!ok) out_ << '\n';  // the end of input leaves the cursor after the prompt
  PaintStatusLine();
  out_.flush();
  return ok;
}

bool Console::PromptSecret(std::string_view prompt, std::string& line) {
  HideStatusLine();
  out_ << prompt;
  out_.flush();
  bool ok = false;
  {
    EchoOff echoOff(options_.inputFd);
    ok = ReadLine(line);
    // Without a terminal (or when echo could not be switched off) the line end still belongs here.
    if (!echoOff.Active() || !ok) out_ << '\n';
  }
  PaintStatusLine();
  out_.flush();
  return ok;
}

}  // namespace tw
