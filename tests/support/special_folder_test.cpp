/*
 * Checks how folder paths below a server path are put together, and when a project name is
 * refused. The path tests pass a server path in and compare the whole result, so separators and
 * folder names are both pinned. Refusals are seen through the captured event log, since the call
 * itself only gives back an empty text. One test changes the process-wide resource strings, which
 * the fixture puts back after each test.
 */
#include "support/special_folder.h"

#include "components/helpers/resource_strings.h"
#include "support_fixture.h"

namespace tw {
namespace {

class SpecialFolderTest : public test::SupportTest {
 protected:
  // The resource strings are one instance for the process: a text set in one test would otherwise
  // decide the paths of the next.
  void TearDown() override {
    ResourceStrings::Instance().RestoreDefaults();
    test::SupportTest::TearDown();
  }
  CTwSpecialFolder folders;
};

TEST_F(SpecialFolderTest, FoldersBelowTheServerPath) {
  // With or without a closing slash, and with backslashes, the result is the same.
  for (const char* server : {"/srv/kelvra", "/srv/kelvra/", "\\srv\\kelvra\\"}) {
    EXPECT_EQ(folders.GetCustomizedFilesFolder(server), "/srv/kelvra/OstrelWeb/CustomizedFiles") << server;
    EXPECT_EQ(folders.GetSPTemplatesFolder(server), "/srv/kelvra/OstrelWeb/SPTemplates") << server;
    EXPECT_EQ(folders.GetDefaultMiscTemplateFilesFolder(server), "/srv/kelvra/OstrelWeb/SPTemplates/Misc")
        << server;
  }
  EXPECT_TRUE(Entries().empty());
}

TEST_F(SpecialFolderTest, ProjectFolderBase) {
  EXPECT_EQ(folders.GetProjectCustomFilesFolder("/srv/kelvra", "Support", 1),
            "/srv/kelvra/OstrelWeb/CustomizedFiles/#Project#Support");
  // Only source 1 leads to CustomizedFiles; other values, negative ones too, fall to SPTemplates.
  for (Long source : {0, 2, -1}) {
    EXPECT_EQ(folders.GetProjectCustomFilesFolder("/srv/kelvra", "Support", source),
              "/srv/kelvra/OstrelWeb/SPTemplates/#Project#Support")
        << source;
  }
}

TEST_F(SpecialFolderTest, ProjectNameCannotLeadOutOfTheBaseFolder) {
  for (const char* name : {"../../../etc", "a/b", "a\\..\\..\\x"}) {
    // Drops the entry of the previous name, so that exactly one is expected per round.
    capture.Clear();
    EXPECT_EQ(folders.GetProjectCustomFilesFolder("/srv/kelvra", name, 1), "") << name;
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              ".GetProjectCustomFilesFolder, @ Line #30\tError: #5\tSource: CTwSpecialFolder\t"
              "Description: Invalid procedure call or argument");
  }
  // Two dots alone pass: joined to the prefix they give the plain folder name "#Project#..", which
  // does not climb. It takes a separator in the name to be refused.
  EXPECT_EQ(folders.GetProjectCustomFilesFolder("/srv/kelvra", "..", 1),
            "/srv/kelvra/OstrelWeb/CustomizedFiles/#Project#..");
}

TEST_F(SpecialFolderTest, EmptyServerPathWorksOnEmptyText) {
  // The result is a relative path, without a leading slash.
  EXPECT_EQ(folders.GetCustomizedFilesFolder(""), "OstrelWeb/CustomizedFiles");
  EXPECT_EQ(folders.GetDefaultMiscTemplateFilesFolder(""), "OstrelWeb/SPTemplates/Misc");
}

TEST_F(SpecialFolderTest, ResourceTextDecidesTheMiscFolder) {
  auto& res = ResourceStrings::Instance();
  res.SetString(6002, "/opt/fixed/Misc");  // no placeholder: unchanged
  EXPECT_EQ(folders.GetDefaultMiscTemplateFilesFolder("/srv/kelvra"), "/opt/fixed/Misc");
  // Each exact placeholder is replaced and brings its own slash: "<OstrelServerFolder>A" becomes
  // "/srv/k/A". The match is case-sensitive, so the lower-case one stays as text.
  res.SetString(6002, "<OstrelServerFolder>A;<OstrelServerFolder>B;<ostrelserverfolder>C");
  EXPECT_EQ(folders.GetDefaultMiscTemplateFilesFolder("/srv/k"), "/srv/k/A;/srv/k/B;<ostrelserverfolder>C");
}

}  // namespace
}  // namespace tw
