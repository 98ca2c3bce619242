#include <gtest/gtest.h>

#include "components/helpers/resource_strings.h"
#include "components/helpers/server_folder_macro.h"

namespace tw {
namespace {

TEST(ServerFolderMacroTest, MacroAndResolvedFolder) {
  ServerFolderMacro macro;
  EXPECT_EQ(macro.MacroText(), "<OstrelServerFolder>");
  EXPECT_EQ(macro.ResolveFolder("/opt/kelvra"), "/opt/kelvra/");
  EXPECT_EQ(macro.ResolveFolder("/opt/kelvra/"), "/opt/kelvra/");
  EXPECT_EQ(macro.ResolveFolder("C:\\Kelvra\\Server"), "C:/Kelvra/Server/");
  EXPECT_EQ(macro.ResolveFolder(""), "");
}

TEST(ResourceStringsTest, FolderResourcesAndOverride) {
  auto& res = ResourceStrings::Instance();
  EXPECT_EQ(res.GetString(6002).Str(), "<OstrelServerFolder>OstrelWeb/SPTemplates/Misc");
  EXPECT_EQ(res.GetString(6003).Str(), "Misc");
  EXPECT_TRUE(res.GetString(1).IsEmpty());
  res.SetString(6003, "Tabs");
  EXPECT_EQ(res.GetString(6003).Str(), "Tabs");
  res.RestoreDefaults();
  EXPECT_EQ(res.GetString(6003).Str(), "Misc");
}

}  // namespace
}  // namespace tw
