// Helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace tw::testing {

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

}  // namespace tw::testing
