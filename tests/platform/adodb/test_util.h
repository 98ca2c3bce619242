// Helpers of the data-access client's tests.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "common/memory_recordset.h"
#include "common/raised_error.h"
#include "common/temp_folder.h"

namespace tw::test {

// A real persisted-recordset file kept in the repository (tests/fixtures, provenance in PROVENANCE.md).
// A missing file stops the test with a message naming it instead of failing later in odd ways.
inline const std::string& FixturePath() {
  static const std::string path =
      std::string(TW_SOURCE_DIR) +
      "/tests/fixtures/ado-xml/ADO-XML-Soap-Retrieval__VB6__63f4a0a__ADOXmlSoapClient_MyXml.xml";
  if (!std::ifstream(path, std::ios::binary).good()) {
    throw std::runtime_error("test fixture missing: " + path);
  }
  return path;
}

}  // namespace tw::test
