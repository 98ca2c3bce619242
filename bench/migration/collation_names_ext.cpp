// A loadable SQLite extension for the sqlite3 shell that the record-copy benchmark runs as its baseline:
// it registers the two collation names the embedded server gives its columns, so that the shell can
// create a table of the same layout as the server's and copy into it the way the server does. The
// copy compares no text (the tables' key is numeric), so the comparisons here only need to be valid
// orderings: ASCII letters without regard to case, and bytes as they are.
#include <sqlite3ext.h>

#include <algorithm>
#include <cstring>

SQLITE_EXTENSION_INIT1

namespace {

int CompareAsciiNoCase(void*, int lengthA, const void* a, int lengthB, const void* b) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  const int n = std::min(lengthA, lengthB);
  for (int i = 0; i < n; ++i) {
    const int cx = (x[i] >= 'A' && x[i] <= 'Z') ? x[i] + 32 : x[i];
    const int cy = (y[i] >= 'A' && y[i] <= 'Z') ? y[i] + 32 : y[i];
    if (cx != cy) return cx - cy;
  }
  return lengthA - lengthB;
}

int CompareBytes(void*, int lengthA, const void* a, int lengthB, const void* b) {
  const int c = std::memcmp(a, b, static_cast<size_t>(std::min(lengthA, lengthB)));
  return c != 0 ? c : lengthA - lengthB;
}

}  // namespace

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  int rc = sqlite3_create_collation(db, "TW_CI_AS", SQLITE_UTF8, nullptr, CompareAsciiNoCase);
  if (rc == SQLITE_OK) rc = sqlite3_create_collation(db, "TW_DATETIME", SQLITE_UTF8, nullptr, CompareBytes);
  return rc;
}
