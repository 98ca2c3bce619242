// The entry of the loadable extension: registers the embedded server's collations and functions on the
// connection that loads it.
#include <sqlite3ext.h>

#include "platform/dbserver/sqlite_functions.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_twkelvra_init(sqlite3* db, char** errorMessage,
                                                                            const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  const int rc = tw::dbserver::RegisterServerFunctions(db);
  if (rc != SQLITE_OK && errorMessage != nullptr) {
    *errorMessage =
        sqlite3_mprintf("the collations and functions of the embedded server could not be registered: %s",
                        sqlite3_errstr(rc));
  }
  return rc;
}
