// File operations are points of the disk's fault timeline: each fails there as the system call would,
// and a killed process changes nothing more, neither a file nor a database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/fault_vfs.h"
#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/server/test_installation.h"
#include "core/disk_faults.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using diskfaults::Fault;

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.Path() / "from");
    for (const char* name : {"a.xml", "b.xml"})
      std::ofstream(folder_.Path() / "from" / name) << "<xml>" << name;
  }
  void TearDown() override { diskfaults::Arm(Fault::None, 0); }
  std::string P(const std::string& name) const { return (folder_.Path() / name).string(); }
  bool Copy() { return FileTools::Instance().CopyFolder(P("from"), P("to"), true, false); }
  void Reset() { fs::remove_all(folder_.Path() / "to"); }

  test::ScopedMemorySink sink_{32};
  test::TempFolder folder_;
};

TEST_F(FileFaultsTest, EachStepOfACopyIsAPointAndFailsThereWithTheSystemsError) {
  diskfaults::Arm(Fault::None, 0);
  ASSERT_TRUE(Copy());
  // The folder, then per file its making and its content.
  EXPECT_EQ(diskfaults::Count(), 5);
  for (std::int64_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Reset();
    diskfaults::Arm(Fault::FailOnce, n);
    EXPECT_FALSE(Copy());
    const std::string where = diskfaults::StruckAt();
    const bool filling = n == 3 || n == 5;
    EXPECT_EQ(where.rfind(filling ? "write " : "create ", 0), 0u) << where;
    EXPECT_NE(FileTools::LastFailure().description.find("Input/output error"), std::string::npos)
        << FileTools::LastFailure().description;
    if (filling) {
      // Failed while it was filled: the copy is left empty, as an interrupted copy is.
      const fs::path target = where.substr(std::string("write ").size());
      EXPECT_EQ(fs::file_size(target), 0u) << target;
    }
    // The disk works again: the same copy succeeds.
    EXPECT_TRUE(Copy());
  }
}

TEST_F(FileFaultsTest, AFullDiskRefusesWhatNeedsRoomAndLetsRenamesAndRemovalsGoAhead) {
  diskfaults::Arm(Fault::DiskFull, 1);
  EXPECT_FALSE(Copy());
  EXPECT_NE(FileTools::LastFailure().description.find("No space left on device"), std::string::npos)
      << FileTools::LastFailure().description;
  EXPECT_FALSE(FileTools::Instance().CreateFolder(P("new"), true));
  EXPECT_TRUE(FileTools::Instance().MoveFolder(P("from"), P("moved"), true));
  EXPECT_TRUE(FileTools::Instance().DeleteFile(P("moved/a.xml"), true));
  EXPECT_TRUE(FileTools::Instance().DeleteFolder(P("moved"), true));
  EXPECT_FALSE(fs::exists(folder_.Path() / "moved"));
}

TEST_F(FileFaultsTest, AfterAKillNothingMoreReachesTheDiskFilesOrDatabases) {
  test::FaultVfs::Install();
  test::TestInstallation inst;
  auto users = inst.Connect("Users_mdb");
  diskfaults::Arm(Fault::Kill, 2);
  EXPECT_FALSE(Copy());
  EXPECT_TRUE(diskfaults::Dead());
  EXPECT_EQ(diskfaults::StruckAt().rfind("create " + P("to/"), 0), 0u) << diskfaults::StruckAt();
  EXPECT_FALSE(FileTools::Instance().DeleteFolder(P("to"), true));
  EXPECT_FALSE(FileTools::Instance().MoveFolder(P("from"), P("moved"), true));
  EXPECT_THROW(test::Exec(users, "UPDATE [tblUser] SET [tLoginName]='x' WHERE [nID]=1"), TwError);
  // What the process did before its death stays; nothing after it happened.
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "to"));
  EXPECT_TRUE(fs::is_empty(folder_.Path() / "to"));
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "from"));
  users->Close();
  diskfaults::Arm(Fault::None, 0);
  EXPECT_EQ(
      test::Scalar(inst.Connect("Users_mdb"), "SELECT [tLoginName] FROM [tblUser] WHERE [nID]=1").ToStr(),
      test::kAdminName);
}

}  // namespace
}  // namespace tw::test
