/*
 * Checks the file helpers in two groups: path functions that work on text alone, and operations on
 * real files below a temporary folder. The second group uses a fixture whose folder is new for
 * each test, so tests can reuse names such as Proj_X. Failures are expected as a false result, not
 * an exception, and some tests also read the report that goes with them from a memory sink. After
 * a refused operation the tests look at the disk as well, to see that nothing was lost or half
 * made.
 */
#include "components/helpers/file_tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <system_error>

#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const FileTools& Tools() {
  return FileTools::Instance();
}

struct JoinCase {
  const char* folder;
  const char* name;
  const char* expected;
};

// Backslashes become slashes, and separators where the two parts meet shrink to one. Dot-dot parts
// stay as written, an empty folder adds no leading slash, and an empty name still leaves the
// folder with its separator: /srv becomes /srv/.
TEST(FileToolsPathTest, BuildPathJoinsWithOneSeparator) {
  const JoinCase cases[] = {
      {"/srv/kelvra", "Import\\#Template#3", "/srv/kelvra/Import/#Template#3"},
      {"/srv/kelvra/", "Import", "/srv/kelvra/Import"},
      {"/srv/kelvra//", "/Import", "/srv/kelvra/Import"},
      {"C:\\Kelvra\\", "Import", "C:/Kelvra/Import"},
      {"/a/Proj_X", "..\\..\\..\\UpdateWebViews.xml", "/a/Proj_X/../../../UpdateWebViews.xml"},
      {"", "CustomizedFiles", "CustomizedFiles"},
      {"/", "etc", "/etc"},
      {"/srv", "", "/srv/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tools().BuildPath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
  }
}

TEST(FileToolsPathTest, NormalizeFolderEndsWithOneSeparator) {
  EXPECT_EQ(Tools().NormalizeFolder("/srv/kelvra"), "/srv/kelvra/");
  EXPECT_EQ(Tools().NormalizeFolder("/srv/kelvra/"), "/srv/kelvra/");
  EXPECT_EQ(Tools().NormalizeFolder("/srv/kelvra///"), "/srv/kelvra/");
  EXPECT_EQ(Tools().NormalizeFolder("C:\\Kelvra"), "C:/Kelvra/");
  EXPECT_EQ(Tools().NormalizeFolder("/"), "/");
  EXPECT_EQ(Tools().NormalizeFolder(""), "");  // never the root folder
}

TEST(FileToolsPathTest, PlainNames) {
  // Dots are allowed within a name: a.b and ..x pass, while the names . and .. themselves do not.
  for (const char* ok : {"Support", "#Project#Support", "a.b", "..x", "Proj 1"})
    EXPECT_TRUE(FileTools::IsPlainName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_FALSE(FileTools::IsPlainName(bad)) << bad;
  // The length is given because a plain literal would end at the zero byte and leave just a, which
  // is a plain name.
  EXPECT_FALSE(FileTools::IsPlainName(std::string("a\0b", 3)));
}

// The test framework builds a new fixture object for each test, so each one starts with an empty
// folder, and that folder is removed when the object goes.
class FileToolsTest : public ::testing::Test {
 protected:
  test::TempFolder tmp;
  std::string P(const std::string& rel) const { return tmp / rel; }
};

TEST_F(FileToolsTest, ExistenceWithBackslashesAndDotDot) {
  WriteFile(P("Import/#Template#3/Originals/tblRule.xml"), "x");
  const std::string base = tmp.Path().string();
  EXPECT_TRUE(Tools().FolderExists(Tools().BuildPath(base, "Import\\#Template#3"), true));
  EXPECT_TRUE(Tools().FileExists(base + "\\Import\\#Template#3\\Originals\\tblRule.xml", true));
  EXPECT_FALSE(Tools().FileExists(Tools().BuildPath(base, "Import"), true));                // a folder
  EXPECT_FALSE(Tools().FolderExists(P("Import/#Template#3/Originals/tblRule.xml"), true));  // a file
  // "three folders above" a folder that does not exist yet.
  WriteFile(P("UpdateWebViews.xml"), "<x/>");
  // Proj_New does not exist, so the kernel could not walk through it. The path has to be shortened
  // as text: the three steps up take away Proj_New, #Template#3 and Import, which leaves
  // UpdateWebViews.xml in the base folder.
  EXPECT_TRUE(Tools().FileExists(
      Tools().BuildPath(P("Import/#Template#3/Proj_New"), "..\\..\\..\\UpdateWebViews.xml"), true));
  EXPECT_FALSE(Tools().FileExists("", true));
}

TEST_F(FileToolsTest, SymbolicLinksCountOnlyWhenFollowed) {
  WriteFile(P("real.txt"), "x");
  fs::create_symlink(P("real.txt"), P("link.txt"));
  // The last argument says whether links are followed. Without following, the link itself is
  // looked at, and it is no regular file.
  EXPECT_TRUE(Tools().FileExists(P("link.txt"), true));
  EXPECT_FALSE(Tools().FileExists(P("link.txt"), false));
}

TEST_F(FileToolsTest, CreateFolderWithAndWithoutParents) {
  EXPECT_TRUE(Tools().CreateFolder(P("a\\b\\c"), true));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  EXPECT_TRUE(Tools().CreateFolder(P("a/b/c"), true));  // already there
  // Installed only after the calls that succeed and limited to level 32, so the single report
  // below belongs to the refused call.
  test::ScopedMemorySink sink(32);
  EXPECT_FALSE(Tools().CreateFolder(P("x/y"), false));
  // The parent x must not be left behind by the refused call.
  EXPECT_FALSE(fs::exists(P("x")));
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_EQ(sink->Reports()[0].source, "FileTools.CreateFolder, File:" + P("x/y"));
  EXPECT_EQ(sink->Reports()[0].eventType, kEventWarning);
}

TEST_F(FileToolsTest, CopyFileReplacesTargetAndMakesItsFolder) {
  WriteFile(P("src.txt"), "new content");
  // Longer than the new content, 26 characters against 11, so a target that was overwritten
  // without being cut short would show a leftover tail.
  WriteFile(P("old/target.txt"), "old content that is longer");
  EXPECT_TRUE(Tools().CopyFile(P("src.txt"), P("old/target.txt")));
  EXPECT_EQ(ReadFile(P("old/target.txt")), "new content");
  EXPECT_TRUE(Tools().CopyFile(P("src.txt"), P("new\\folder\\target.txt")));
  EXPECT_EQ(ReadFile(P("new/folder/target.txt")), "new content");
}

TEST_F(FileToolsTest, CopyFileFailuresKeepFilesIntact) {
  test::ScopedMemorySink sink(32);
  EXPECT_FALSE(Tools().CopyFile(P("missing.txt"), P("t.txt")));
  EXPECT_FALSE(fs::exists(P("t.txt")));
  WriteFile(P("same.txt"), "keep me");
  // Both paths name one file but differ as text, so comparing the strings would not notice it.
  // Opening the target for writing would then empty the source.
  EXPECT_FALSE(Tools().CopyFile(P("same.txt"), P("./same.txt")));
  EXPECT_EQ(ReadFile(P("same.txt")), "keep me");
  EXPECT_EQ(sink->Reports().size(), 2u);
}

TEST_F(FileToolsTest, CopyFolderFilesOnlyOrWithSubfolders) {
  WriteFile(P("Originals/a.xml"), "a");
  WriteFile(P("Originals/b.xsd"), "b");
  WriteFile(P("Originals/sub/c.xml"), "c");
  // The third argument allows existing files to be replaced, and the fourth includes subfolders.
  // With false for the fourth, sub is skipped and the call still succeeds.
  EXPECT_TRUE(Tools().CopyFolder(P("Originals"), P("Proj_X"), true, false));
  EXPECT_EQ(ReadFile(P("Proj_X/a.xml")), "a");
  EXPECT_EQ(ReadFile(P("Proj_X/b.xsd")), "b");
  EXPECT_FALSE(fs::exists(P("Proj_X/sub")));
  EXPECT_TRUE(Tools().CopyFolder(P("Originals"), P("Proj_Y"), true, true));
  EXPECT_EQ(ReadFile(P("Proj_Y/sub/c.xml")), "c");
  // Overwrite replaces, no overwrite refuses.
  WriteFile(P("Proj_X/a.xml"), "changed");
  // Proj_X/a.xml exists and may not be replaced, so the call fails and the changed text survives.
  EXPECT_FALSE(Tools().CopyFolder(P("Originals"), P("Proj_X"), false, false));
  EXPECT_EQ(ReadFile(P("Proj_X/a.xml")), "changed");
  EXPECT_TRUE(Tools().CopyFolder(P("Originals"), P("Proj_X"), true, false));
  EXPECT_EQ(ReadFile(P("Proj_X/a.xml")), "a");
  // Into itself.
  EXPECT_FALSE(Tools().CopyFolder(P("Originals"), P("Originals/sub/copy"), true, true));
}

TEST_F(FileToolsTest, MoveFolderNeverReplacesTarget) {
  WriteFile(P("T/Originals/a.xml"), "a");
  EXPECT_TRUE(Tools().MoveFolder(P("T\\Originals"), P("T\\Backup_for_LUMMigration_1"), true));
  EXPECT_FALSE(fs::exists(P("T/Originals")));
  EXPECT_EQ(ReadFile(P("T/Backup_for_LUMMigration_1/a.xml")), "a");

  WriteFile(P("T/Originals/b.xml"), "b");
  // The target exists, so the move is refused instead of merging: b.xml stays at the source, and
  // the earlier backup keeps just its own file.
  EXPECT_FALSE(Tools().MoveFolder(P("T/Originals"), P("T/Backup_for_LUMMigration_1"), true));
  EXPECT_EQ(ReadFile(P("T/Originals/b.xml")), "b");
  EXPECT_EQ(ReadFile(P("T/Backup_for_LUMMigration_1/a.xml")), "a");
  EXPECT_FALSE(fs::exists(P("T/Backup_for_LUMMigration_1/b.xml")));

  EXPECT_FALSE(Tools().MoveFolder(P("T/missing"), P("T/other"), true));
  // A folder cannot be moved to a place inside itself.
  EXPECT_FALSE(Tools().MoveFolder(P("T/Originals"), P("T/Originals/inner"), true));
  // Neither deep nor deep/er exists yet, so the move has to make the parents.
  EXPECT_TRUE(Tools().MoveFolder(P("T/Originals"), P("deep/er/Originals"), true));
  EXPECT_EQ(ReadFile(P("deep/er/Originals/b.xml")), "b");
}

TEST_F(FileToolsTest, AFailureKeepsTheSystemsCauseForTheCallersOwnReport) {
  WriteFile(P("T/Originals/a.xml"), "a");
  WriteFile(P("T/plain-file"), "not a folder");
  test::ScopedMemorySink sink(32);
  // The target's parent is a regular file, so the system refuses with ENOTDIR whatever rights the
  // test runs with.
  EXPECT_FALSE(Tools().MoveFolder(P("T/Originals"), P("T/plain-file/Backup_for_LUMMigration_1"), true));
  const ErrorInfo cause = FileTools::LastFailure();
  EXPECT_EQ(cause.source, "FileTools.MoveFolder");
  // The expected text is asked from the system's own error category, so the test does not depend
  // on the wording of one C library.
  EXPECT_NE(cause.description.find(std::generic_category().message(ENOTDIR)), std::string::npos)
      << cause.description;
  try {
    // Keeps the number of the stored failure but takes the caller's source, and puts the caller's
    // text, a colon and a space before the stored description.
    FileTools::RaiseLastFailure("basLUMToKelvra", "The folder Originals could not be moved");
    // Records a failure without throwing, so the handler below is skipped and the last check still
    // runs.
    ADD_FAILURE() << "nothing was raised";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, cause.number);
    EXPECT_EQ(e.Info().source, "basLUMToKelvra");
    EXPECT_EQ(e.Info().description, "The folder Originals could not be moved: " + cause.description);
  }
  EXPECT_EQ(ReadFile(P("T/Originals/a.xml")), "a");
}

TEST_F(FileToolsTest, DeleteFileHonoursReadOnlyWithoutForce) {
  WriteFile(P("ro.txt"), "x");
  // Replaces all permission bits, which leaves the owner with read access only. On Linux the
  // folder's rights decide whether a file can be removed, so the refusal has to come from looking
  // at the file's own bits.
  fs::permissions(P("ro.txt"), fs::perms::owner_read);
  EXPECT_FALSE(Tools().DeleteFile(P("ro.txt"), false));
  EXPECT_TRUE(fs::exists(P("ro.txt")));
  EXPECT_TRUE(Tools().DeleteFile(P("ro.txt"), true));
  EXPECT_FALSE(fs::exists(P("ro.txt")));
  // The file is already gone, and deleting a missing file counts as a failure even with force.
  EXPECT_FALSE(Tools().DeleteFile(P("ro.txt"), true));
  WriteFile(P("rw.txt"), "x");
  EXPECT_TRUE(Tools().DeleteFile(P("rw.txt"), false));
  fs::create_directory(P("dir"));
  EXPECT_FALSE(Tools().DeleteFile(P("dir"), true));
  EXPECT_TRUE(fs::exists(P("dir")));
}

TEST_F(FileToolsTest, CanDeleteFolderRefusesImportantFolders) {
  fs::create_directories(P("Proj_X/sub"));
  WriteFile(P("file.txt"), "x");
  EXPECT_TRUE(Tools().CanDeleteFolder(P("Proj_X"), ""));
  EXPECT_TRUE(Tools().CanDeleteFolder(P("Proj_X\\sub"), ""));
  // Besides system folders, missing paths and plain files, the list holds the working folder and
  // its parent. The last entry climbs from sub past Proj_X and the test folder to the folder that
  // contains it, so dot-dot parts must be resolved before the decision.
  const std::vector<std::string> refused = {"",
                                            "/",
                                            "/tmp",
                                            "/usr",
                                            "/home",
                                            P("missing"),
                                            P("file.txt"),
                                            fs::current_path().string(),
                                            fs::current_path().parent_path().string(),
                                            P("Proj_X/sub/../../..")};
  for (const auto& f : refused) EXPECT_FALSE(Tools().CanDeleteFolder(f, "")) << f;
  fs::create_directory_symlink(P("Proj_X"), P("link"));
  // The link leads to a folder that may be deleted, yet the link itself is refused.
  EXPECT_FALSE(Tools().CanDeleteFolder(P("link"), ""));
  // HOME can be unset or empty, and a null pointer must not be made into a string, so the check
  // runs only when there is a value.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    EXPECT_FALSE(Tools().CanDeleteFolder(home, ""));
  }
  // Inside a given folder only.
  EXPECT_TRUE(Tools().CanDeleteFolder(P("Proj_X/sub"), P("Proj_X")));
  // A folder does not count as inside itself, so the limit folder cannot be deleted through its
  // own limit.
  EXPECT_FALSE(Tools().CanDeleteFolder(P("Proj_X"), P("Proj_X")));
  EXPECT_FALSE(Tools().CanDeleteFolder(P("Proj_X"), P("other")));
}

TEST_F(FileToolsTest, DeleteFolderRemovesTreeButNotProtectedFolders) {
  WriteFile(P("Proj_X/a.xml"), "a");
  WriteFile(P("Proj_X/sub/b.xml"), "b");
  fs::permissions(P("Proj_X/sub/b.xml"), fs::perms::owner_read);
  // Looking for read-only files has to come before the first removal; otherwise a.xml, which could
  // be deleted, might already be gone when b.xml stops the work.
  EXPECT_FALSE(Tools().DeleteFolder(P("Proj_X"), false));  // a read-only file: nothing removed
  EXPECT_TRUE(fs::exists(P("Proj_X/a.xml")));
  EXPECT_TRUE(Tools().DeleteFolder(P("Proj_X"), true));
  EXPECT_FALSE(fs::exists(P("Proj_X")));
  // Force lifts the read-only refusal but not the protection of the working folder.
  EXPECT_FALSE(Tools().DeleteFolder(fs::current_path().string(), true));
  EXPECT_TRUE(fs::exists(fs::current_path()));
}

TEST_F(FileToolsTest, BackupFileKeepsEveryCopy) {
  WriteFile(P("T/tblRule.xml"), "version 1");
  ASSERT_TRUE(Tools().BackupFile(P("T\\tblRule.xml"), ""));
  WriteFile(P("T/tblRule.xml"), "version 2");
  // Both backups can fall within the same second and then get the same time stamp, so the second
  // needs a name of its own to keep the first.
  ASSERT_TRUE(Tools().BackupFile(P("T/tblRule.xml"), ""));
  EXPECT_EQ(ReadFile(P("T/tblRule.xml")), "version 2");  // the original stays

  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (const auto& e : fs::directory_iterator(P("T/Backup"))) {
    names.push_back(e.path().filename().string());
    contents.push_back(ReadFile(e.path()));
  }
  ASSERT_EQ(names.size(), 2u);
  // Eight digits, an underscore and six digits follow the base name, then an optional counter for
  // names already taken; the extension stays last.
  const std::regex form(R"(tblRule_\d{8}_\d{6}(_\d+)?\.xml)");
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, form)) << n;
  // A directory iterator gives its entries in no fixed order, so the contents are sorted before
  // they are compared.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"version 1", "version 2"}));
}

TEST_F(FileToolsTest, BackupFileIntoGivenFolderAndMissingFile) {
  WriteFile(P("page.rec"), "p");
  EXPECT_TRUE(Tools().BackupFile(P("page.rec"), P("keep")));
  // The folder keep did not exist before, so BackupFile has to make it.
  ASSERT_TRUE(fs::is_directory(P("keep")));
  EXPECT_EQ(std::distance(fs::directory_iterator(P("keep")), fs::directory_iterator()), 1);
  EXPECT_FALSE(Tools().BackupFile(P("missing.rec"), ""));
  // Neither call may leave a Backup folder: the first was given another folder, and the second had
  // nothing to copy.
  EXPECT_FALSE(fs::exists(P("Backup")));
}

}  // namespace
}  // namespace tw
