// Common ground of the support library's tests: an own registry file (none at first, so the
// logger writes everything), a fresh process logger, and the event log caught in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/program.h"
#include "platform/registry/registry.h"
#include "support/event_logger.h"

namespace tw::test {

class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetProgramName("TwLUMToKelvra");
    registry::SetRegistryFile(tmp / "no_registry.reg");
    basEventLogger::ResetLogger();
    ClearErr();
  }
  void TearDown() override {
    basEventLogger::ResetLogger();
    registry::SetRegistryFile("");
    registry::Reload();
    platform::SetProgramName("");
    ClearErr();
  }

  // Uses a registry holding these lines below [HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick].
  void UseRegistry(const std::string& valueLines) {
    const std::string path = tmp / ("registry_" + std::to_string(++registryFiles_) + ".reg");
    WriteFile(path,
              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n" +
                  valueLines);
    registry::SetRegistryFile(path);
  }

  std::vector<eventlog::Entry> Entries() const { return capture.Entries(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& e : capture.Entries()) texts.push_back(e.text);
    return texts;
  }

  TempFolder tmp;
  eventlog::ScopedCapture capture;

 private:
  int registryFiles_ = 0;
};

}  // namespace tw::test
