// Runs a migration under disk faults and checks that a run after the fault repairs everything.
//
// A Scenario prepares an installation once and runs one migration on a session. FaultTrials takes a
// copy of the prepared server folder (its databases and its files), runs the migration once without a
// fault (the reference: its tables, its files and its number P of points), and then, for each fault
// kind and each point n up to P (every n, or every stride-th, see RunAll), starts again from the copy,
// runs the migration with the fault striking at the n-th point, runs it again without a fault, and
// compares the installation with the reference.
//
// The points are the disk's one timeline (core/disk_faults.h): every write, sync and truncation of a
// database file and every file operation (a file or folder made, written, renamed, removed, its
// permissions set), in the order the run makes them.
//
// What is compared: every table of every database, but the working tables ("..._LUMMigration") and the
// tables of the migration's working database, which each run rebuilds from what it finds; every file
// and folder of the server folder with its content and permissions, but the databases (compared as
// tables), the logs, and the backup folders whose names carry the time of the run that made them
// ("Backup_from_LUMMigration<stamp>" of a template, the time-stamped copies in "Backup" folders):
// a repaired run rightly adds its own. The source (LUM) database files must stay byte for byte as they
// were, and the templates' "Originals" as they were before the first run.
//
// Another migration joins by writing its own Scenario and calling FaultTrials::RunAll with it.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fault_vfs.h"
#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "core/disk_faults.h"
#include "faults/installation_state.h"

namespace tw::test {

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Fills the installation (Kelvra's databases and the LUM databases beside them, the template folders)
  // and returns its server folder: the test installation's, or one made beside it.
  virtual std::filesystem::path Prepare(test::TestInstallation& installation) = 0;
  // One run of the migration, as the menu starts it, on a connected session.
  virtual void Run(ServerSession& session) = 0;
  // The columns that hold the time of the run that wrote them ("Licenses_mdb.tblProjects.dtCreated"):
  // compared as being set or Null only.
  virtual std::set<std::string> RunTimeColumns() const { return {}; }
};

// Open files of this process below the folder (a killed run must leave none behind).
inline int OpenFilesBelow(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(fd.path(), linkEc);
    if (!linkEc && target.string().rfind(folder.string(), 0) == 0) ++count;
  }
  return count;
}

class FaultTrials {
 public:
  enum class Kind { FailOnce, FailFrom, DiskFull, Kill, Crash };
  static constexpr Kind kKinds[] = {Kind::FailOnce, Kind::FailFrom, Kind::DiskFull, Kind::Kill, Kind::Crash};
  static const char* Name(Kind k) {
    switch (k) {
      case Kind::FailOnce:
        return "a failed write";
      case Kind::FailFrom:
        return "a disk failing from a point on";
      case Kind::DiskFull:
        return "a full disk";
      case Kind::Kill:
        return "a killed process";
      default:
        return "a crash (unsynced database writes lost)";
    }
  }

  explicit FaultTrials(Scenario& scenario) : scenario_(scenario), seam_(test::FaultVfs::Install()) {
    server_ = scenario_.Prepare(installation_);
    databases_ = server_ / "Databases";
    pristine_ = installation_.Root() / "pristine";
    std::filesystem::copy(server_, pristine_, std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(pristine_ / "Databases"))
      if (entry.path().filename().string().find("_lum.db") != std::string::npos &&
          entry.path().extension() == ".db")
        sources_[entry.path().filename().string()] = FileBytes(entry.path());
    originals_ = Originals(pristine_);
  }

  // The stride between the fault points tried: TW_FAULT_STRIDE when set, 1 when TW_FAULT_ALL is set,
  // else the given default. (TW_FAULT_POINTS=n,m,... tries those points only.)
  static std::int64_t Stride(std::int64_t fallback) {
    if (const char* all = std::getenv("TW_FAULT_ALL"); all && *all && std::string(all) != "0") return 1;
    if (const char* s = std::getenv("TW_FAULT_STRIDE"); s && std::atoll(s) > 0) return std::atoll(s);
    return fallback;
  }

  // The reference run; returns its number of points.
  std::int64_t Reference() {
    Restore();
    seam_.Arm(test::FaultVfs::Fault::None, 0);
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    RunOnce();
    const std::int64_t points = seam_.WriteOperations();
    EXPECT_EQ(ErrorReporter::Instance().FailureCount(), failuresBefore)
        << "the run without a fault reported failures";
    reference_ = ReadState(databases_, scenario_.RunTimeColumns());
    referenceFiles_ = ReadFiles(server_);
    EXPECT_EQ(Originals(server_), originals_) << "the run changed a template's Originals";
    for (const auto& [file, bytes] : sources_)
      EXPECT_TRUE(FileBytes(databases_ / file) == bytes) << file << " changed";
    return points;
  }
  const DatabaseState& ReferenceState() const { return reference_; }

  // One trial; adds a failure to the current test naming the kind and point when a check fails.
  // With TW_FAULT_KEEP=<folder> the installation a failed trial ends with is kept there (as
  // "<kind>-<point>", beside "reference", the installation of the run without a fault).
  // onlyPath: only the operations on paths ending with it are points ("TwLUMToKelvra_Work.db-wal": the
  // writes of the working database's log).
  void Trial(Kind kind, std::int64_t n, const std::string& onlyPath = {}) {
    const int partsBefore = TestParts();
    reports_->Clear();
    Check(kind, n, onlyPath);
    ++trials_;
    if (TestParts() == partsBefore) return;
    ++failedTrials_;
    // What the two runs reported, for the failure's reader.
    int shown = 0;
    for (const Report& r : reports_->Reports()) {
      if (!r.error && r.eventType == kEventInformation) continue;
      if (++shown > 12) break;
      std::printf("  reported: %s%s\n", r.source.c_str(),
                  r.error ? (": " + r.error->description).c_str() : "");
    }
    if (const char* keep = std::getenv("TW_FAULT_KEEP"); keep && *keep) {
      const std::filesystem::path folder =
          std::filesystem::path(keep) / fmt::format("{}-{}", static_cast<int>(kind), n);
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      std::filesystem::create_directories(folder.parent_path(), ec);
      std::filesystem::copy(server_, folder, std::filesystem::copy_options::recursive, ec);
      if (!std::filesystem::exists(std::filesystem::path(keep) / "reference")) {
        Restore();
        seam_.Arm(test::FaultVfs::Fault::None, 0);
        RunOnce();
        std::filesystem::copy(server_, std::filesystem::path(keep) / "reference",
                              std::filesystem::copy_options::recursive, ec);
      }
    }
  }

  // The kinds at every stride-th point up to the reference's points, the last point always included.
  // The kinds start at points spread over the stride (by their place in kKinds), so that together
  // they try points a stride apart divided by the number of kinds.
  void RunAll(std::int64_t stride,
              std::initializer_list<Kind> kinds = {Kind::FailOnce, Kind::FailFrom, Kind::DiskFull, Kind::Kill,
                                                   Kind::Crash}) {
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t points = Reference();
    ASSERT_GT(points, 0);
    if (const char* only = std::getenv("TW_FAULT_POINTS"); only && *only) {
      // Chosen points only ("1101,2203"), for a closer look at what a trial found.
      for (Kind kind : kinds) {
        std::istringstream list(only);
        for (std::string n; std::getline(list, n, ',');)
          if (std::atoll(n.c_str()) > 0) Trial(kind, std::atoll(n.c_str()));
      }
      return;
    }
    for (Kind kind : kinds) {
      const auto place = static_cast<std::int64_t>(std::find(std::begin(kKinds), std::end(kKinds), kind) -
                                                   std::begin(kKinds));
      const std::int64_t first = 1 + place * stride / static_cast<std::int64_t>(std::size(kKinds));
      std::int64_t last = 0;
      for (std::int64_t n = first; n <= points; n += stride) {
        Trial(kind, n);
        if (::testing::Test::HasFatalFailure() || failedTrials_ >= MaxFailedTrials()) return;
        last = n;
      }
      if (last != points) Trial(kind, points);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ fault trials ] %lld points per run, %d trials (stride %lld) in %.0f s\n",
                static_cast<long long>(points), trials_, static_cast<long long>(stride), seconds);
  }

  // A second run after one without a fault reports no failure and leaves the installation as it was.
  void SecondRun() {
    RunFrom([this](ServerSession& session) { scenario_.Run(session); });
  }

  // A run from the prepared installation as damage() leaves it (a half-done state, say): it reports no
  // failure and ends with the reference's tables and files. Call Reference() first.
  void RunFrom(const std::function<void(ServerSession&)>& damage) {
    Restore();
    {
      auto session = std::make_shared<ServerSession>();
      session->Connect(server_);
      damage(*session);
      session->Close();
    }
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    RunOnce();
    EXPECT_EQ(ErrorReporter::Instance().FailureCount(), failuresBefore);
    EXPECT_EQ(FirstDifference(reference_, ReadState(databases_, scenario_.RunTimeColumns())), "");
    EXPECT_EQ(FirstDifference(referenceFiles_, ReadFiles(server_)), "");
  }

  test::TestInstallation& Installation() { return installation_; }
  const std::filesystem::path& Server() const { return server_; }
  const std::filesystem::path& Databases() const { return databases_; }
  int TrialsRun() const { return trials_; }

 private:
  // The checks of one trial.
  void Check(Kind kind, std::int64_t n, const std::string& onlyPath) {
    SCOPED_TRACE(fmt::format("{} at point {}{}", Name(kind), n, onlyPath.empty() ? "" : " of " + onlyPath));
    Restore();
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    using Fault = test::FaultVfs::Fault;
    const Fault fault = kind == Kind::FailOnce   ? Fault::FailOnce
                        : kind == Kind::FailFrom ? Fault::FailFrom
                        : kind == Kind::DiskFull ? Fault::DiskFull
                                                 : Fault::Kill;
    seam_.Arm(fault, n, onlyPath);
    RunOnce();
    const bool struck = seam_.Struck();
    const std::string where = diskfaults::StruckAt();
    SCOPED_TRACE("struck at: " + where);
    ASSERT_EQ(OpenFilesBelow(server_), 0) << "the faulty run left files open";
    if (kind == Kind::Crash) seam_.DropUnsynced();
    seam_.Arm(Fault::None, 0);
    ASSERT_TRUE(struck) << "the fault never struck";
    if (kind == Kind::FailOnce || kind == Kind::FailFrom || kind == Kind::DiskFull) {
      // A storage failure is reported, unless nothing was lost by it.
      if (ErrorReporter::Instance().FailureCount() == failuresBefore) {
        EXPECT_EQ(FirstDifference(reference_, ReadState(databases_, scenario_.RunTimeColumns())), "")
            << "the fault went unreported and left the tables wrong";
        EXPECT_EQ(FirstDifference(referenceFiles_, ReadFiles(server_)), "")
            << "the fault went unreported and left the files wrong";
      }
    }
    RunOnce();
    EXPECT_EQ(FirstDifference(reference_, ReadState(databases_, scenario_.RunTimeColumns())), "")
        << "the next run did not repair the tables";
    EXPECT_EQ(FirstDifference(referenceFiles_, ReadFiles(server_)), "")
        << "the next run did not repair the files";
    for (const auto& [file, bytes] : sources_)
      EXPECT_TRUE(FileBytes(databases_ / file) == bytes) << file << " changed";
  }

  static int TestParts() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // A scenario that breaks stops after this many failed trials (their messages are enough), or after
  // TW_FAULT_MAX_FAILED of them.
  static int MaxFailedTrials() {
    const char* given = std::getenv("TW_FAULT_MAX_FAILED");
    return given && std::atoi(given) > 0 ? std::atoi(given) : 5;
  }

  // Every file of the templates' "Originals" folders, by its path below the server folder.
  static FileState Originals(const std::filesystem::path& server) {
    FileState all = ReadFiles(server);
    FileState originals;
    for (auto& [path, what] : all)
      if (path.find("/Originals/") != std::string::npos ||
          (path.size() >= 10 && path.substr(path.size() - 10) == "/Originals"))
        originals.emplace(path, std::move(what));
    return originals;
  }

  void Restore() {
    std::filesystem::remove_all(server_);
    std::filesystem::copy(pristine_, server_, std::filesystem::copy_options::recursive);
  }

  // A run against a new session. A killed run may end anywhere: what it throws is its death.
  void RunOnce() {
    auto session = std::make_shared<ServerSession>();
    try {
      session->Connect(server_);
      scenario_.Run(*session);
    } catch (...) {
      if (!seam_.Struck()) throw;
    }
    session->Close();
  }

  Scenario& scenario_;
  test::FaultVfs& seam_;
  test::ScopedMemoryNotice notices_;
  test::ScopedMemorySink reports_{1};  // the progress and failure lines of the runs (level 1)
  test::TestInstallation installation_;
  std::filesystem::path server_;
  std::filesystem::path databases_;
  std::filesystem::path pristine_;
  std::map<std::string, std::string> sources_;
  FileState originals_;
  DatabaseState reference_;
  FileState referenceFiles_;
  int trials_ = 0;
  int failedTrials_ = 0;
};

}  // namespace tw::test
