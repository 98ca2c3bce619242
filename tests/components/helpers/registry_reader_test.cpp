#include "components/helpers/registry_reader.h"

#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "platform/registry/registry.h"

namespace tw {
namespace {

constexpr Long kHKLM = static_cast<Long>(0x80000002u);

class RegistryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(tmp.Path() / "r.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n"
                    "\"OstrelPath\"=\"/srv/kelvra\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n"
                    "\"EventLogLevel\"=dword:00000004\r\n");
    registry::SetRegistryFile(tmp / "r.reg");
  }
  void TearDown() override {
    registry::SetRegistryFile("");
    registry::Reload();
  }
  test::TempFolder tmp;
};

TEST_F(RegistryReaderTest, ReadsServerLocationAndLevel) {
  auto& reader = RegistryReader::Instance();
  EXPECT_EQ(reader.GetRegistryValue(kHKLM, "SOFTWARE\\TarnWick\\", "Ostrelweb", "OstrelPath").Str(),
            "/srv/kelvra");
  EXPECT_EQ(reader.GetRegistryValue(kHKLM, "SOFTWARE\\TarnWick", "\\Ostrelweb", "ostrelpath").Str(),
            "/srv/kelvra");
  const Variant level = reader.GetRegistryValue(kHKLM, "SOFTWARE\\Tarnwick", "", "EventLogLevel");
  EXPECT_EQ(level.Type(), VarType::Long);
  EXPECT_EQ(level.ToLong(), 4);
  EXPECT_TRUE(reader.GetRegistryValue(kHKLM, "SOFTWARE\\TarnWick\\", "Ostrelweb", "Missing").IsEmpty());
  EXPECT_TRUE(reader.GetRegistryValue(kHKLM, "SOFTWARE\\Other", "", "OstrelPath").IsEmpty());
}

TEST_F(RegistryReaderTest, UnreadableFileIsReportedOnceAndReadsAsEmpty) {
  test::WriteFile(tmp.Path() / "bad.reg", "garbage");
  registry::SetRegistryFile(tmp / "bad.reg");
  test::ScopedMemorySink sink;
  auto& reader = RegistryReader::Instance();
  EXPECT_TRUE(reader.GetRegistryValue(kHKLM, "SOFTWARE\\TarnWick\\", "Ostrelweb", "OstrelPath").IsEmpty());
  EXPECT_TRUE(reader.GetRegistryValue(kHKLM, "SOFTWARE\\TarnWick\\", "Ostrelweb", "OstrelPath").IsEmpty());
  const auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].eventType, kEventWarning);
  EXPECT_NE(reports[0].source.find("bad.reg"), std::string::npos);
}

}  // namespace
}  // namespace tw
