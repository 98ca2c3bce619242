// frmStatus on the terminal: the status window of one run. Its label (empty at first) is the status
// line of the console; Unload takes the line away.
#pragma once

#include <string>
#include <string_view>

#include "components/helpers/operator_notice.h"
#include "shell/console.h"

namespace tw {

class StatusWindow : public frmStatus {
 public:
  explicit StatusWindow(Console& console) : console_(console) {}
  ~StatusWindow() override;
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Shows the window (modeless: the caller goes on at once).
  virtual void Show();
  // Sets the label's caption and repaints at once.
  void SetStatusMsg(std::string_view message) override;
  // Takes the window away. A window not unloaded is unloaded when it is destroyed.
  virtual void Unload();

  const std::string& Caption() const { return label1_; }
  bool Visible() const { return visible_; }

 private:
  Console& console_;
  std::string label1_;
  bool visible_ = false;
};

}  // namespace tw
