// Expected dumps kept as files in the folder "golden" beside the tests: a test compares what it
// produced with the file and fails on any difference, showing both. With the environment variable
// TW_UPDATE_GOLDEN set (to anything but "0") the files are written from what the test produced
// instead, to be reviewed as changed files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::test {

inline std::string GoldenPath(const std::string& name) {
  return std::string(TW_SOURCE_DIR) + "/tests/import/golden/" + name;
}

inline void ExpectMatchesGolden(const std::string& name, const std::string& actual) {
  const std::string path = GoldenPath(name);
  const char* update = std::getenv("TW_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) != "0") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    ASSERT_TRUE(out.good()) << "could not write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no expected dump " << path << " (run with TW_UPDATE_GOLDEN=1 to write it)";
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Line by line, so that a difference names its place.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start <= text.size()) {
      const auto end = text.find('\n', start);
      out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  };
  const std::vector<std::string> got = lines(actual);
  const std::vector<std::string> want = lines(expected);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "<end of dump>";
    const std::string w = i < want.size() ? want[i] : "<end of file>";
    if (g != w) {
      ADD_FAILURE() << path << " line " << (i + 1) << ": expected\n  " << w << "\nbut the dump has\n  " << g;
      return;
    }
  }
}

}  // namespace tw::test
