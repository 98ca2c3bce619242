#include "components/helpers/operator_notice.h"

#include <cstdio>

namespace tw {

namespace {

std::mutex& PresenterMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<OperatorNotice>& Presenter() {
  static std::shared_ptr<OperatorNotice> presenter;
  return presenter;
}

}  // namespace

void OperatorNotice::Install(std::shared_ptr<OperatorNotice> notice) {
  std::lock_guard lock(PresenterMutex());
  Presenter() = std::move(notice);
}

std::shared_ptr<OperatorNotice> OperatorNotice::Installed() {
  std::lock_guard lock(PresenterMutex());
  return Presenter();
}

void ShowMessage(std::string_view text) {
  // The presenter is called outside the lock: it may wait for the operator, or show a notice itself.
  if (auto presenter = OperatorNotice::Installed()) {
    presenter->ShowMessage(text);
    return;
  }
  // A string_view need not end in a null character, so the length is passed explicitly.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace tw
