// The persisted-recordset XML reader on any bytes: it loads them or refuses them with a TwError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/adodb/persist_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    tw::ado::RowStore store;
    std::vector<std::string> warnings;
    tw::ado::xmlpersist::Load(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml", store, warnings);
  } catch (const tw::TwError&) {
  }
  return 0;
}
