#include "shell/status_window.h"

namespace tw {

StatusWindow::~StatusWindow() {
  // Not virtual here: a derived window has already been taken apart.
  if (visible_) StatusWindow::Unload();
}

void StatusWindow::Show() {
  visible_ = true;
  // The label is empty until the first message: nothing to paint yet.
  if (!label1_.empty()) console_.ShowStatus(label1_);
}

void StatusWindow::SetStatusMsg(std::string_view message) {
  label1_.assign(message);
  console_.ShowStatus(label1_);
}

void StatusWindow::Unload() {
  visible_ = false;
  console_.ClearStatus();
}

}  // namespace tw
