// The same seed and sizes give the same sample: every database row and every file, byte for byte
// (only the administrator's password hash has a random salt).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_folder.h"
#include "sample_definitions.h"
#include "sample_fixture.h"

namespace tw::test {
namespace {

// Every file below the folder (relative path -> content); databases as the text of their rows.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    if (name == sample::kRegistryFileName || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    std::string text;
    if (entry.path().extension() == ".db") {
      const RawDatabase raw(entry.path());
      for (const auto& table : raw.Tables()) {
        text += "table " + table + "\n";
        for (const auto& row : raw.Query("SELECT * FROM \"" + table + "\"")) {
          std::string line;
          for (const auto& v : row) line += v + "|";
          // The administrator's password hash is salted afresh by every run.
          if (table == "tblUser" && row.at(0) == "1") line = "(administrator)";
          text += line + "\n";
        }
      }
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    out[name] = std::move(text);
  }
  return out;
}

TEST(SampleDeterminism, TheSameSeedGivesTheSameInstallation) {
  test::TempFolder tmp;
  const auto summary = MakeSample(tmp.Path() / "again");
  const auto again = Contents(tmp.Path() / "again");
  const auto fixture = Contents(SampleFolder());
  ASSERT_EQ(again.size(), fixture.size());
  for (const auto& [name, content] : fixture) {
    const auto it = again.find(name);
    ASSERT_NE(it, again.end()) << name;
    EXPECT_TRUE(it->second == content) << name << " differs";
  }

  // The secrets of a run are those of every run with the seed, and all lie in the databases.
  std::string all;
  for (const auto& [name, content] : fixture) {
    if (name.ends_with(".db")) all += content;
  }
  ASSERT_FALSE(summary.secrets.empty());
  for (const auto& secret : summary.secrets) {
    EXPECT_NE(secret.find(sample::kSecretMark), std::string::npos) << secret;
    EXPECT_NE(all.find(secret), std::string::npos) << secret;
  }
}

TEST(SampleDeterminism, TheSeedReachesTheContent) {
  sample::Dice one = sample::Dice::ForPart(1, "lum project Support");
  sample::Dice two = sample::Dice::ForPart(2, "lum project Support");
  const auto a = sample::LumDefinitions(one, 3, {8, 2}, 57);
  const auto b = sample::LumDefinitions(two, 3, {8, 2}, 57);
  EXPECT_NE(a.secrets, b.secrets);
  // The parts of one seed differ from each other too.
  EXPECT_NE(sample::Dice::ForPart(1, "web views").Next(), sample::Dice::ForPart(1, "settings").Next());
}

}  // namespace
}  // namespace tw::test
