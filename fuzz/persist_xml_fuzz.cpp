// The persisted-recordset XML reader on any bytes: it loads them or refuses them with a TwError, and
// reading the data section in pieces (of a size taken from the input's length, and of a few
// kilobytes: pieces of several rows, which are read straight from their text when they hold plain
// rows only) gives what reading it as one document gives: the same columns, rows, values, warnings
// or error text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/adodb/persist_xml.h"

namespace {

std::string Outcome(const std::string& bytes, std::size_t chunkBytes) {
  tw::ado::RowStore store;
  std::vector<std::string> warnings;
  std::string out;
  try {
    tw::ado::xmlpersist::LoadWithPieces(bytes, "fuzz.xml", store, warnings, chunkBytes);
  } catch (const tw::TwError& e) {
    return "error " + e.Info().description;
  }
  for (const std::string& w : warnings) out += "warning " + w + "\n";
  out += store.fileUpdatable ? "updatable\n" : "read-only\n";
  for (const tw::ado::ColumnInfo& c : store.columns) {
    out += "column " + c.name + " " + std::to_string(static_cast<int>(c.type)) + " " +
           std::to_string(c.definedSize) + " " + std::to_string(c.attributes) + "\n";
  }
  const auto show = [&](const tw::Variant& v) {
    out += ' ';
    out += std::to_string(static_cast<int>(v.Type()));
    if (!v.IsNull() && !v.IsEmpty()) out += ":" + v.ToStr();
  };
  for (const tw::ado::Row& r : store.rows) {
    out += "row " + std::to_string(static_cast<int>(r.status));
    for (const tw::Variant& v : r.values) show(v);
    if (r.original) {
      out += " |";
      for (const tw::Variant& v : *r.original) show(v);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string whole = Outcome(bytes, 0);
  for (const std::size_t chunk : {1 + size % 97, std::size_t{4096}}) {
    const std::string pieces = Outcome(bytes, chunk);
    if (whole != pieces) {
      std::fprintf(stderr, "read in pieces of %zu bytes:\n%s\nread whole:\n%s\n", chunk, pieces.c_str(),
                   whole.c_str());
      std::abort();
    }
  }
  return 0;
}
