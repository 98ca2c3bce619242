// tw_sample_tests [gtest options]          runs the tests
// tw_sample_tests --make-fixture DIR       makes the tests' sample installation in DIR (replacing one
//                                          made there before) and ends
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "core/error.h"
#include "sample_fixture.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-fixture") == 0) {
    namespace fs = std::filesystem;
    const fs::path folder = argv[2];
    // Only an earlier sample (or an empty folder) is replaced.
    if (fs::exists(folder) && !fs::is_empty(folder) && !fs::exists(folder / tw::sample::kRegistryFileName)) {
      std::cerr << folder << " holds something other than a sample installation\n";
      return 2;
    }
    try {
      fs::remove_all(folder);
      tw::test::MakeSample(folder);
    } catch (const tw::TwError& e) {
      std::cerr << "the sample could not be made: " << e.Info().description << "\n";
      return 1;
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
