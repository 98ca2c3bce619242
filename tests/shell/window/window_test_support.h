// Driving the windows in tests: acting on a window as soon as it is shown (the code under test runs
// its own event loops: a modal message box, the status window waiting to be closed), and the life of
// the status windows as the window system sees it.
#pragma once

#include <fmt/format.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "shell/window/frm_status.h"

namespace tw::test {

// Every 5 ms, while it lives, offers each visible top-level widget of type W to act; once act returns
// true the job is done. act may click a button that ends an event loop of the code under test.
template <class W>
class WhenShown {
 public:
  explicit WhenShown(std::function<bool(W&)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        W* w = dynamic_cast<W*>(widget);
        if (w == nullptr || !w->isVisible()) continue;
        if (act_(*w)) {
          ++done_;
          if (once_) timer_.stop();
          return;
        }
      }
    });
    timer_.start(5);
  }
  // Keeps offering after the first success (a test with several runs).
  WhenShown& Repeatedly() {
    once_ = false;
    return *this;
  }
  int Done() const { return done_; }

 private:
  std::function<bool(W&)> act_;
  QTimer timer_;
  int done_ = 0;
  bool once_ = true;
};

// Closes each status window once its run has ended (the operator has read the summary).
struct CloseEndedStatusWindows {
  std::vector<std::string> summaries;
  WhenShown<window::frmStatus> closer{[this](window::frmStatus& status) {
    if (!status.RunHasEnded()) return false;
    summaries.push_back(status.Label1()->text().toStdString());
    status.StopButton()->click();
    return true;
  }};
  CloseEndedStatusWindows() { closer.Repeatedly(); }
};

// Records "show N" and "hide N" as status windows are shown and hidden, N counting the windows from 1 in
// the order the log first sees them.
class StatusWindowLog : public QObject {
 public:
  StatusWindowLog() { qApp->installEventFilter(this); }
  ~StatusWindowLog() override { qApp->removeEventFilter(this); }
  std::vector<std::string> events;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
      if (auto* status = dynamic_cast<window::frmStatus*>(watched)) {
        if (first_ == 0) first_ = status->Number();
        events.push_back(fmt::format("{} {}", event->type() == QEvent::Show ? "show" : "hide",
                                     status->Number() - first_ + 1));
      }
    }
    return false;
  }

 private:
  int first_ = 0;
};

// The screenshot test's inner part, taken under Xvfb: registered by the test program's main only
// when it runs there, so that it is no test of its own anywhere else.
void RegisterScreenshotsUnderXvfb();

}  // namespace tw::test
