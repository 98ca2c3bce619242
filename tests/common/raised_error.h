// What a call raises: the TwError it throws, caught and kept for the test to compare.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace tw::test {

// The TwError a call raises (number 0 and empty text when it raises none).
struct Raised {
  Long number = 0;
  std::string description;
  ErrorReason reason = ErrorReason::None;
};

template <class F>
Raised ErrorOf(F&& f) {
  try {
    f();
  } catch (const TwError& e) {
    return {e.Info().number, e.Info().description, e.Info().reason};
  }
  return {};
}

// Runs fn and returns the number of the TwError it throws; fails the test when it throws nothing.
inline Long ErrorNumberOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const TwError& e) {
    return e.Info().number;
  }
  ADD_FAILURE() << "expected a TwError";
  return 0;
}

}  // namespace tw::test
