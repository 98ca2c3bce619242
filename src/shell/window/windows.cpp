/*
 * Puts Qt behind the shell's window interface. A trial start in a forked child leaves the program
 * itself without an application object; Start then creates the QApplication that the dialogs and
 * the menu need, so it has to come before them. What the child prints travels through a pipe to
 * Reason, which picks the line reported as the cause. ShowMenu holds its caller in a local event
 * loop until the menu reports its close.
 */
#include "shell/window/windows.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <cstdio>

#include "shell/window/dialogs.h"
#include "shell/window/frm_menu.h"

namespace tw::window {

namespace {

char gProgramName[] = "TwLUMToKelvra";

// The first line of what the window system said that tells why it did not start.
std::string Reason(const std::string& said) {
  std::size_t start = 0;
  // After a last line without a newline, start is one past the size; the comparison ends the loop
  // before find or substr sees that position.
  while (start < said.size()) {
    std::size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    start = end + 1;
    // Qt's note about its runtime folder is no reason.
    if (line.empty() || line.rfind("QStandardPaths:", 0) == 0) continue;
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
  }
  return {};
}

class QtWindows final : public WindowFrontEnd {
 public:
  bool Available(std::string& why) override {
    if (QCoreApplication::instance() != nullptr) return true;
    return WindowSystemStarts(why);
  }

  void Start() override {
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
    // The menu's close ends the program, not the closing of whichever window is last.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  std::optional<std::string> AskPassword(const std::string& userName) override {
    return window::AskPassword(userName);
  }

  std::shared_ptr<OperatorNotice> Notices() override { return notices_; }

  void ShowMenu(basMain::Environment& environment) override {
    frmMenu menu(environment);
    QEventLoop loop;
    menu.OnClosed([&loop] { loop.quit(); });
    menu.show();
    menu.raise();
    menu.activateWindow();
    loop.exec();
  }

 private:
  int argc_ = 1;
  // QApplication keeps using argc and argv after its constructor, so both are members declared
  // before app_ and are destroyed after it.
  char* argv_[2] = {gProgramName, nullptr};
  std::unique_ptr<QApplication> app_;
  std::shared_ptr<MessageBoxNotice> notices_ = std::make_shared<MessageBoxNotice>();
};

}  // namespace

std::shared_ptr<WindowFrontEnd> MakeWindows() {
  return std::make_shared<QtWindows>();
}

bool WindowSystemStarts(std::string& why, std::chrono::milliseconds timeout) {
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) {
    why = "no pipe to try the window system in a child process";
    return false;
  }
  // Output still buffered would be copied into the child by fork and could be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(messages[0]);
    close(messages[1]);
    why = "no child process to try the window system in";
    return false;
  }
  if (child == 0) {
    // The child: what the window system says goes to the parent; nothing else of the parent's runs.
    dup2(messages[1], STDERR_FILENO);
    const int none = open("/dev/null", O_WRONLY);
    if (none >= 0) dup2(none, STDOUT_FILENO);
    int argc = 1;
    char* argv[] = {gProgramName, nullptr};
    { QGuiApplication app(argc, argv); }
    // _exit skips the exit handlers and static destructors that the child inherited from the
    // parent.
    _exit(0);
  }
  // The parent must give up its write end, or read would never report the end of the pipe once the
  // child is gone.
  close(messages[1]);

  std::string said;
  bool answered = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The remaining time is worked out anew on each pass, so neither signals nor a child that
    // keeps printing extend the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      answered = false;
      break;
    }
    pollfd wait{messages[0], POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(messages[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child has ended
    // Beyond the cap the pipe is still drained but the text dropped, so a talkative child does not
    // block on a full pipe. The last append may start at 8191 bytes, so said holds at most 8191 +
    // 512 = 8703.
    if (said.size() < 8192) said.append(buffer, static_cast<std::size_t>(n));
  }
  close(messages[0]);
  // Killing comes before waitpid, which would otherwise wait on a hanging child without limit; the
  // wait is needed in either case so that no zombie remains.
  if (!answered) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answered) {
    why = "the window system did not answer within " + std::to_string(timeout.count() / 1000) + " s";
    return false;
  }
  // A child ended by a signal, as when Qt aborts, fails WIFEXITED; messages printed by a start
  // that succeeded are ignored.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = Reason(said);
  if (why.empty()) why = "the window system could not be started";
  return false;
}

}  // namespace tw::window
