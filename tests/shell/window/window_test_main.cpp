// The window tests run with one QApplication for the whole program. Without a display: on the
// offscreen platform, so that CI needs none; the screenshot tests run this program again under Xvfb
// (TW_UNDER_XVFB set), where the windows are real X windows and the inner screenshot test is there.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "window_test_support.h"

int main(int argc, char** argv) {
  if (std::getenv("TW_UNDER_XVFB") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    tw::test::RegisterScreenshotsUnderXvfb();
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
